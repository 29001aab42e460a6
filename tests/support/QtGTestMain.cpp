// main() for GoogleTest suites of Qt code: a QCoreApplication exists for the
// whole run (settings, file dialogs' logic, queued calls), and the settings
// and program folder of the user running the tests are never touched.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QTemporaryDir Sandbox;
    qputenv("QUARNELBURN_HOME", (Sandbox.path() + "/home").toLocal8Bit());
    qputenv("QUARNELBURN_SETTINGS", (Sandbox.path() + "/settings.ini").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (Sandbox.path() + "/config").toLocal8Bit());
    QCoreApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
