// ui_window.cpp: the headless App window of the screen tests.
#include "support/ui_window.h"

#include <stdlib.h>

#include "appearance/appearance.h"
#include "support/offline_config.h"

namespace halyx::test {

// Set before loading, so the appearance comes from the fresh temporary folder rather than the
// user's own data root.
AppearanceHome::AppearanceHome() {
  setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  loadAppearance(1.0f);
}

AppearanceHome::~AppearanceHome() { unsetenv("LOCALAPPDATA"); }

// Members build in declaration order, so home sets the environment and loads the appearance before
// ui styles its context and app opens its profile under home's folder.
UiWindow::UiWindow(float width, float height)
    : ui(width, height), app(offlineConfig(home.dir.path() / "profile"), "default") {
  // Jobs are only recorded by label; the work they carry is dropped and never run.
  app.routeJobs([this](std::string label, std::function<void(Core&)>) { posted.push_back(std::move(label)); });
  ui.setDraw([this] { app.drawFrame(snapshot); });
  ui.frames(2);
}

}  // namespace halyx::test
