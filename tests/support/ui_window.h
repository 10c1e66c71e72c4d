// ui_window.h: the App in a headless window for screen tests: drawn from a made-up Snapshot each
// frame, in a fresh data root with the default appearance, its jobs recorded by label.
#pragma once

#include <string>
#include <vector>

#include "core/state/snapshot.h"
#include "support/temp_dir.h"
#include "support/ui_harness.h"
#include "ui/app.h"

namespace halyx::test {

// LOCALAPPDATA points into a fresh folder, and the appearance starts from its defaults.
struct AppearanceHome {
  TempDir dir;
  AppearanceHome();
  ~AppearanceHome();
};

struct UiWindow {
  explicit UiWindow(float width = 1280, float height = 860);

  AppearanceHome home;
  UiHarness ui;
  App app;
  Snapshot snapshot;
  std::vector<std::string> posted;  // labels of the jobs posted, in order
};

}  // namespace halyx::test
