// The driver tester: loads the driver named on the command line and lets a
// technician call its functions one by one. Without arguments it ends at once.
#include <QApplication>
#include <string>
#include <vector>

#include "platform/Pl_Library.h"
#include "tester/Di_Splash.h"
#include "tester/Fo_Main.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto commandLine = tester::ParseTesterCommandLine(args);
    if (!commandLine) return 0;
    platform::MarkMainThread();
    QApplication app(argc, argv);
    int result = 0;
    {
        tester::TFoMain main(*commandLine);
        main.show();
        new tester::TDiSplash();  // frees itself when it closes
        result = app.exec();
    }
    return result;
}
