// OtptoolUI: the operator's dialog. `OtptoolUI --script FILE` runs a script
// of operator input against the window (see otptoolui/logic/script.h) and
// ends with 0 when every step passed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/platform_ports.h"
#include "otptoolui/logic/script.h"
#include "otptoolui/notify/device_notifier.h"
#include "otptoolui/window/qt_controls.h"
#include "otptoolui/window/qt_script.h"

namespace {

// Whether a window can be created: the X display must answer (another
// platform plugin, chosen by QT_QPA_PLATFORM, is trusted).
bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // An unset or empty variable, or a name that starts with "xcb", goes on to the socket test
  // below. Any other name, such as "offscreen", returns here without looking at DISPLAY.
  if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  if (display[0] != ':') return true;  // a remote display: Qt finds out
  // atoi stops at the first character that is no digit, so the screen suffix drops out: ":10.0"
  // gives 10 and the socket name ends in X10.
  const int number = std::atoi(display + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", number);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok) {
    // The abstract socket of the same display.
    std::memset(addr.sun_path, 0, sizeof addr.sun_path);
    // The first byte stays zero, which marks an abstract socket name. Such a name has no
    // terminator, so the length passed to connect must count exactly the zero byte and the n
    // characters, 1 + 17 for display 0. With the whole structure's size the trailing zeros would
    // belong to the name and nothing would match.
    const int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "/tmp/.X11-unix/X%d", number);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath;
  for (int i = 1; i < argc; ++i) {
    // A trailing --script with no file after it is ignored and the dialog opens for an operator.
    // If the option is repeated, the last file wins.
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) scriptPath = argv[++i];
  }
  // Tested before QApplication exists, because its constructor ends the process itself when it
  // cannot reach a display.
  if (!DisplayAvailable()) {
    std::fprintf(stderr, "%s\n", otpui::msg::kAllocFailed);
    return 1;
  }
  // A display that refuses the connection (or any platform failure) ends in
  // a fatal message inside QApplication: it is the same failure to us.
  QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
    if (type == QtFatalMsg) {
      std::fprintf(stderr, "%s\n%s\n", m.toLocal8Bit().constData(), otpui::msg::kAllocFailed);
      // Qt aborts the process once a fatal handler returns, so leaving from here is what turns the
      // failure into exit code 1.
      std::_Exit(1);
    }
    std::fprintf(stderr, "%s\n", m.toLocal8Bit().constData());
  });
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  QFont font("Liberation Sans");
  font.setPointSize(8);
  QApplication::setFont(font);

  std::string script, startup, rest;
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read script %s\n", scriptPath.c_str());
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    otpui::SplitStartup(text.str(), &startup, &rest);
  }

  const std::string startFolder = std::filesystem::current_path().string();
  otpui::window::QtControls ui;
  otpui::PlatformToolRunner runner;
  otpui::PlatformHost host;
  otpui::Dialog dialog(ui, runner, host, startFolder);
  ui.Attach(dialog);
  otpui::window::DialogWindow& window = ui.Window();

  std::optional<otpui::window::QtScript> automation;
  if (!scriptPath.empty()) {
    automation.emplace(dialog, ui);
    // The startup part runs before OnInitDialog, so whatever it sets is already in place during
    // initialisation. The rest waits for the event loop. A failing step in either part gives exit
    // code 3.
    if (std::string error = otpui::RunScriptText(startup, *automation, false); !error.empty()) {
      std::fprintf(stderr, "script: %s\n", error.c_str());
      return 3;
    }
  }

  otpui::DeviceNotifier notifier;
  window.show();
  const auto initStart = std::chrono::steady_clock::now();
  const bool initialised = dialog.OnInitDialog();
  if (const char* f = std::getenv("QM_UI_SCRIPT_FIGURES"); f && std::strcmp(f, "1") == 0)
    std::fprintf(stderr, "figure start-up: %.1f ms, %d tool starts\n",
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - initStart).count(),
                 dialog.ToolStarts());
  if (initialised) {
    const char* deviceDir = std::getenv("QM_DEVICE_DIR");
    // The event is copied and posted to the window, so the dialog is called from the window's
    // thread whichever thread reports it. ShouldDeliver is asked only when the call finally runs:
    // an event that waited while a new scan began is judged against that newer scan start.
    const bool started = notifier.Start(
        deviceDir ? deviceDir : "", [&dialog] { return dialog.Busy(); },
        [&window, &ui, &dialog](const otpui::DeviceEvent& e) {
          QMetaObject::invokeMethod(
              &window,
              [&ui, &dialog, e] {
                ui.Deliver([&dialog, e] {
                  if (otpui::ShouldDeliver(e, dialog.LastScanStart()))
                    dialog.OnDeviceChange(e.event, otpui::kDeviceTypeInterface);
                });
              },
              Qt::QueuedConnection);
        });
    if (!started) ui.MessageBox(otpui::msg::kNoNotification, otpui::BoxStyle::Ok, otpui::BoxIcon::None);
    if (started) {
      // These hooks capture the notifier by reference and are set only after a successful start.
      // Settle comes before ChangedSince, so the answer is taken after the notifier has settled.
      dialog.SetBeforeIdle([&notifier] { notifier.Settle(); });
      dialog.SetDevicesChanged([&notifier](std::int64_t since) {
        notifier.Settle();
        return notifier.ChangedSince(since);
      });
      if (automation) automation->SettleEventsWith([&notifier] { notifier.Settle(); });
    }
  }

  int code = 0;
  if (automation) {
    // Queued so that the script starts inside exec(): QApplication::exit has no effect before the
    // loop runs. The locals captured by reference stay alive because exec() blocks until then.
    QMetaObject::invokeMethod(
        &app,
        [&] {
          const std::string error = otpui::RunScriptText(rest, *automation);
          if (!error.empty()) std::fprintf(stderr, "script: %s\n", error.c_str());
          code = error.empty() ? 0 : 3;
          QApplication::exit(code);
        },
        Qt::QueuedConnection);
    app.exec();
  } else {
    QObject::connect(&window, &QDialog::finished, &app, [] { QApplication::quit(); });
    // Initialisation can already have ended the dialog. Its finished signal then came before the
    // connection above, and exec() would wait for a quit that never comes.
    if (!window.Ended()) app.exec();
  }
  // The hook calls into the notifier, so it is taken out before the notifier stops.
  dialog.SetBeforeIdle(nullptr);
  notifier.Stop();
  return code;
}
