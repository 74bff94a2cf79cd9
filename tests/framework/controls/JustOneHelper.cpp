// One instance of a program under the single-instance guard.
//   kv_justone_helper <title> [minimized]
// The registry folder comes from KV_INSTANCE_DIR. Prints "RUNNING <count> minimized=<0|1>" once the guard let
// it go on, and "FRONT restored=<0|1>" each time another instance brings it to the front.
#include "framework/controls/TPBJustOne.h"
#include "platform/ui/Application.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    kv::Application::instance().setTitle(QString::fromLocal8Bit(argv[1]));
    QWidget window;
    window.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    kv::Application::instance().setMainWindow(&window);
    if (argc > 2 && qstrcmp(argv[2], "minimized") == 0)
        window.showMinimized();
    else
        window.show();

    kv::InstanceRegistry& registry = TPBJustOne::Registry();
    registry.onFrontRequest = [&window] {
        kv::Application::instance().bringToFront();
        std::printf("FRONT restored=%d\n", window.isMinimized() ? 0 : 1);
        std::fflush(stdout);
    };
    auto* pb = new TPBJustOne(&window); // ends the process when too many are running
    (void)pb;
    std::printf("RUNNING %d minimized=%d\n", TPBJustOne::LastCount(), window.isMinimized() ? 1 : 0);
    std::fflush(stdout);
    return app.exec();
}
