#include <gtest/gtest.h>

#include <QApplication>

// The dialog needs an application object before any test builds it, and a platform that
// works without a screen, also when the test list is read at build time.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
