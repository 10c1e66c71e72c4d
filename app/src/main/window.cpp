// window.cpp: the GLFW window, the OpenGL 3.3 context, Dear ImGui's backends and the frame loop.
#include "main/window.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <signal.h>
#include <time.h>

#include <csignal>
#include <cstdint>
#include <iostream>
#include <thread>

#include "appearance/backdrop.h"
#include "main/backdrops/backdrop_renderer.h"
#include "main/backdrops/software_renderer.h"
#include "main/frame_pacing.h"
#include "main/frame_signature.h"
#include "main/gl_textures.h"
#include "main/screen_privacy.h"
#include "main/window_layout.h"

namespace halyx {
namespace {

// Set by SIGINT and SIGTERM; the frame loop closes the window when it sees it.
volatile std::sig_atomic_t closeRequested = 0;

void requestClose(int /*signal*/) { closeRequested = 1; }

void closeOnStopSignals() {
  struct sigaction action {};
  action.sa_handler = requestClose;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// What the desktop tells about the primary monitor.
struct MonitorFacts {
  float scale = 1.0f;
  ScreenRect workArea = kFallbackWorkArea;
  int refreshHz = 0;
};

MonitorFacts primaryMonitor() {
  MonitorFacts facts;
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor == nullptr) return facts;
  float xscale = 1.0f;
  float yscale = 1.0f;
  glfwGetMonitorContentScale(monitor, &xscale, &yscale);
  if (xscale > 0.0f) facts.scale = xscale;
  ScreenRect area;
  glfwGetMonitorWorkarea(monitor, &area.left, &area.top, &area.width, &area.height);
  if (area.width > 0 && area.height > 0) facts.workArea = area;
  if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) facts.refreshHz = mode->refreshRate;
  return facts;
}

GLFWwindow* createWindow(const std::string& title, const ScreenRect& rect) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(rect.width, rect.height, title.c_str(), nullptr, nullptr);
  if (window == nullptr) return nullptr;
  glfwSetWindowPos(window, rect.left, rect.top);
  return window;
}

// What the window's callbacks and the frame loop share, on the UI thread.
struct WindowState {
  std::uint64_t blankUntil = 0;    // frames carry no UI until this tick (tickMs)
  bool mustPresent = true;         // the desktop lost the picture (exposed, resized): draw again
  std::uint64_t shownSignature = 0;  // frameSignature of the picture on screen
  BackdropRenderer backdrops;        // what the frame paints under the panes on a shader background
};

WindowState& stateOf(GLFWwindow* window) {
  return *static_cast<WindowState*>(glfwGetWindowUserPointer(window));
}

void presentAgain(GLFWwindow* window) { stateOf(window).mustPresent = true; }

// The window's own key events: the hotkey route when the X server offers no raw key events.
// ImGui's backend, installed after it, passes every event on to it.
void hotkeyFromWindowKeys(GLFWwindow* window, int key, int /*scancode*/, int action, int mods) {
  if (action != GLFW_PRESS) return;
  if (!isScreenshotHotkey(captureKeyFromGlfw(key), modifiersFromGlfw(mods))) return;
  stateOf(window).blankUntil = tickMs() + kScreenshotBlankMs;
}

// Draws the frame; returns whether a new picture was presented.
bool drawOneFrame(GLFWwindow* window, const WindowContent& content, bool hide) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  // The App's frame runs whether or not the picture is shown, so the UI state moves on.
  content.drawFrame();
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  WindowState& state = stateOf(window);
  const std::uint64_t signature =
      frameSignature(*ImGui::GetDrawData(), width, height, hide, state.backdrops.version);
  if (!state.mustPresent && signature == state.shownSignature) return false;
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!hide) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
  state.shownSignature = signature;
  state.mustPresent = false;
  return true;
}

// CPU time of the whole process, the rasteriser's threads included.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void runFrames(GLFWwindow* window, const WindowContent& content, int refreshHz,
               ScreenshotKeyWatch* keyWatch) {
  WindowState& state = stateOf(window);
  FramePacing pacing{refreshInterval(refreshHz), {}};
  for (;;) {
    glfwPollEvents();
    if (closeRequested != 0) glfwSetWindowShouldClose(window, GLFW_TRUE);
    if (glfwWindowShouldClose(window)) return;
    if (keyWatch != nullptr && screenshotHotkeyPressed(*keyWatch)) {
      state.blankUntil = tickMs() + kScreenshotBlankMs;
    }
    const CapturePrivacy privacy = applyCapturePrivacy(window);
    const double cpuBefore = state.backdrops.software ? processCpuSeconds() : 0;
    const bool presented = drawOneFrame(window, content, hideUi(privacy, tickMs(), state.blankUntil));
    if (presented && state.backdrops.software) notePresentCost(state.backdrops, processCpuSeconds() - cpuBefore);
    std::this_thread::sleep_until(nextFrameStart(pacing, FrameClock::now()));
  }
}

// Hands the frame the backdrop renderer, which on a software rasteriser draws a smaller, slower
// backdrop.
void installBackdrops(WindowState& state) {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  state.backdrops.software = renderer != nullptr && isSoftwareRenderer(renderer);
  BackdropRenderer* backdrops = &state.backdrops;
  setBackdropPainter([backdrops](const BackdropFrame& frame, const AppearanceSettings& look) {
    return renderBackdrop(*backdrops, frame, look);
  });
}

// Deletes the backdrop, icon and picture textures, ends ImGui's backends and context, then the
// window and the display connection.
void tearDown(GLFWwindow* window) {
  setBackdropPainter({});
  releaseBackdrops(stateOf(window).backdrops);
  releaseWindowTextures();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace

bool openDisplay() {
  return glfwInit() == GLFW_TRUE;
}

int runWindow(const std::string& title, const WindowContent& content) {
  const MonitorFacts monitor = primaryMonitor();
  GLFWwindow* window = createWindow(title, windowRect(monitor.workArea, monitor.scale));
  if (window == nullptr) {
    std::cerr << "OpenGL 3.3 is not available.\n";
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  WindowState state;
  glfwSetWindowUserPointer(window, &state);
  glfwSetWindowRefreshCallback(window, presentAgain);
  applyCapturePrivacy(window);
  ScreenshotKeyWatchPtr keyWatch = watchScreenshotKeys();
  if (!keyWatch) glfwSetKeyCallback(window, hotkeyFromWindowKeys);
  closeOnStopSignals();
  glfwShowWindow(window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  content.loadLook(monitor.scale);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  createWindowTextures();
  installBackdrops(state);
  try {
    // Fails, for example, when another window has the profile open.
    content.open();
  } catch (...) {
    tearDown(window);
    throw;
  }

  runFrames(window, content, monitor.refreshHz, keyWatch.get());

  content.close();
  keyWatch.reset();
  tearDown(window);
  return 0;
}

}  // namespace halyx
