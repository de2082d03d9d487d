// Test entry point of every test: plain, with a Qt core application, or with a widgets one.
#include <gtest/gtest.h>

#if defined(MLW_TEST_GUI)
#include <QApplication>
using App = QApplication;
#elif !defined(MLW_TEST_PLAIN)
#include <QCoreApplication>
using App = QCoreApplication;
#endif

#include "platform/testing/test_outcome.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifndef MLW_TEST_PLAIN
    App app(argc, argv);
#endif
    return testing_support::outcome(RUN_ALL_TESTS());
}
