// Owner selection shared by the dialog components.
#include "components/visual/common_dialog.h"

#include "components/visual/window_utils.h"

namespace sv {

TVcCommonDialog::TVcCommonDialog(QObject* owner) : QObject(owner) {}

bool TVcCommonDialog::Execute()
{
    return Run(DialogOwnerWindow(parent()));
}

} // namespace sv
