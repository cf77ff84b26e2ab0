// SV_QTEST_MAIN(Class): what QTEST_MAIN(Class) does, as a program that the folder's test
// executable runs by the file's test name (see test_programs.h) rather than as main().
#pragma once

#include "support/test_programs.h"

#include <QtTest>

#ifndef SV_TEST_LABEL
#error "SV_TEST_LABEL names the test folder's label; sv_tests() defines it"
#endif

#define SV_QTEST_MAIN(TestObject)                                                                            \
    namespace {                                                                                              \
    int qtestMain(int argc, char* argv[])                                                                    \
    {                                                                                                        \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        QTEST_MAIN_SETUP()                                                                                   \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }                                                                                                        \
    [[maybe_unused]] const bool qtestRegistered =                                                            \
        ::sv::test::RegisterTestProgram(SV_TEST_LABEL, __FILE__, qtestMain);                                 \
    }
