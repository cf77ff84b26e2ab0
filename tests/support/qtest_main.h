// SV_QTEST_MAIN(Class): what QTEST_MAIN(Class) does, as a program that the folder's test
// executable runs by the file's test name (see test_programs.h) rather than as main().
#pragma once

#include "support/test_programs.h"

#include <QtTest>

#ifndef SV_TEST_LABEL
#error "SV_TEST_LABEL names the test folder's label; sv_tests() defines it"
#endif

// The program and its registration get numbered names: the test executables compile several
// test files as one (a unity build), where two files' names would meet. The number goes
// through one more macro so that the counter is expanded before it is pasted.
#define SV_QTEST_MAIN(TestObject) SV_QTEST_MAIN_NUMBERED(TestObject, __COUNTER__)
#define SV_QTEST_MAIN_NUMBERED(TestObject, number) SV_QTEST_MAIN_AS(TestObject, number)
#define SV_QTEST_MAIN_AS(TestObject, number)                                                                 \
    namespace {                                                                                              \
    int qtestMain##number(int argc, char* argv[])                                                            \
    {                                                                                                        \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        QTEST_MAIN_SETUP()                                                                                   \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }                                                                                                        \
    [[maybe_unused]] const bool qtestRegistered##number =                                                    \
        ::sv::test::RegisterTestProgram(SV_TEST_LABEL, __FILE__, qtestMain##number);                         \
    }
