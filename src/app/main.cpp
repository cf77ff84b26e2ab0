// Entry point of the program.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Sonovault");
    QMainWindow window;
    window.setWindowTitle("Sonovault");
    window.resize(800, 600);
    window.show();
    return QApplication::exec();
}
