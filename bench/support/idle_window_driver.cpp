// idle_window_driver.cpp: what bench/idle_window_cpu needs to bring a halyxdm window to the main
// layout without a person: an account in a profile, made the way sign-up makes it, and the PIN
// and username typed into the window's unlock form through the X server's test extension.
//
//   idle_window_driver account PROFILE USERNAME PIN   (data root from LOCALAPPDATA, no relay)
//   idle_window_driver chat PROFILE USERNAME PIN      (the same, with a verified contact "bob"
//                                                      and 500 messages with him)
//   idle_window_driver unlock TITLE USERNAME PIN      (on the X server of DISPLAY)
//   idle_window_driver open TITLE CONTACT             (clicks the contact's row in the Friends
//                                                      pane; where it is drawn comes from the same
//                                                      App drawn headless at the window's size)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/core.h"
#include "support/ui_window.h"

namespace {

using namespace halyx;

int makeAccount(const std::string& profile, const std::string& username, const std::string& pin, bool chat) {
  const AppConfig config = loadConfig(profile);
  if (anyRelayEnabled(config)) {
    std::fprintf(stderr, "a relay is configured: unset HALYX_DUZ_RELAY_URL\n");
    return 1;
  }
  Core core(config);
  core.createAccount(username, "", SecretBytes(pin.begin(), pin.end()), false);
  core.acceptTerms();
  if (!chat) return 0;
  Contact bob;
  bob.handle = "bob";
  bob.verified = true;
  core.state().contacts.push_back(bob);
  std::vector<StoredMessage> messages;
  for (int i = 0; i < 500; ++i) {
    messages.push_back(StoredMessage{"m" + std::to_string(i), 1700000000000 + i * 90000LL, i % 2 == 0,
                                     "message " + std::to_string(i) + " about the plan for the week", "Skyhold",
                                     "dev"});
  }
  core.state().conversations["bob"] = Conversation::fromMessages(std::move(messages));
  core.save();
  return 0;
}

std::optional<Window> findWindow(Display* display, Window parent, const std::string& title) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = findWindow(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// One key event, then a pause of a few frames: the window reads whether a key is down once per
// frame, so a press and its release in the same frame would go unseen.
void keyEvent(Display* display, KeyCode code, bool down) {
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XFlush(display);
  usleep(60000);
}

void pressKey(Display* display, KeySym symbol, bool shift = false) {
  const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode code = XKeysymToKeycode(display, symbol);
  if (shift) keyEvent(display, shiftCode, true);
  keyEvent(display, code, true);
  keyEvent(display, code, false);
  if (shift) keyEvent(display, shiftCode, false);
}

// Lower-case letters, digits and "_" as key presses.
void typeText(Display* display, const std::string& text) {
  for (const char c : text) {
    const char name[2] = {c, 0};
    pressKey(display, c == '_' ? XK_underscore : XStringToKeysym(name), c == '_');
  }
}

// Points at the middle of the window (the keyboard follows the pointer on a bare X server). The
// PIN field has the focus when the unlock form appears: the PIN goes there, Shift+Tab moves to
// the username above it, Tab back to the PIN, and Return unlocks.
std::optional<Window> waitForWindow(Display* display, const std::string& title) {
  std::optional<Window> window;
  for (int tries = 0; tries < 100 && !window; ++tries) {
    window = findWindow(display, DefaultRootWindow(display), title);
    if (!window) usleep(100000);
  }
  if (!window) std::fprintf(stderr, "no window titled %s\n", title.c_str());
  return window;
}

// Opens the display, waits for the window titled `title` and runs `act` on it; 1 when either
// cannot be had.
int onWindow(const std::string& title,
             const std::function<int(Display*, Window, const XWindowAttributes&)>& act) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const std::optional<Window> window = waitForWindow(display, title);
  XWindowAttributes attributes{};
  if (window) XGetWindowAttributes(display, *window, &attributes);
  const int result = window ? act(display, *window, attributes) : 1;
  XCloseDisplay(display);
  return result;
}

int unlock(Display* display, Window window, const XWindowAttributes& attributes, const std::string& username,
           const std::string& pin) {
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2,
                        &x, &y, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XFlush(display);
  usleep(300000);
  typeText(display, pin);
  pressKey(display, XK_Tab, true);
  typeText(display, username);
  pressKey(display, XK_Tab);
  pressKey(display, XK_Return);
  // Away from the panes, so no grip stays under the pointer.
  XTestFakeMotionEvent(display, DefaultScreen(display), 0, 0, CurrentTime);
  XFlush(display);
  return 0;
}

// Clicks where the window draws the contact's row, then moves the pointer away.
int openConversation(Display* display, Window window, const XWindowAttributes& attributes,
                     const std::string& contact) {
  test::UiWindow oracle(static_cast<float>(attributes.width), static_cast<float>(attributes.height));
  oracle.snapshot.fileExists = true;
  oracle.snapshot.unlocked = true;
  oracle.snapshot.state.tos = 1;
  Contact shown;
  shown.handle = contact;
  oracle.snapshot.state.contacts.push_back(shown);
  oracle.ui.frames(2);
  const auto row = oracle.ui.find(contact);
  if (!row) {
    std::fprintf(stderr, "no row for %s\n", contact.c_str());
    return 1;
  }
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), static_cast<int>(row->centre().x),
                        static_cast<int>(row->centre().y), &x, &y, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XFlush(display);
  usleep(200000);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  usleep(100000);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  usleep(100000);
  XTestFakeMotionEvent(display, DefaultScreen(display), 0, 0, CurrentTime);
  XFlush(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "open") == 0) {
    const std::string contact = argv[3];
    return onWindow(argv[2], [&](Display* display, Window window, const XWindowAttributes& attributes) {
      return openConversation(display, window, attributes, contact);
    });
  }
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: %s account|chat PROFILE USERNAME PIN | unlock TITLE USERNAME PIN | open TITLE CONTACT\n",
                 argv[0]);
    return 2;
  }
  try {
    if (std::strcmp(argv[1], "account") == 0) return makeAccount(argv[2], argv[3], argv[4], false);
    if (std::strcmp(argv[1], "chat") == 0) return makeAccount(argv[2], argv[3], argv[4], true);
    if (std::strcmp(argv[1], "unlock") == 0) {
      const std::string username = argv[3];
      const std::string pin = argv[4];
      return onWindow(argv[2], [&](Display* display, Window window, const XWindowAttributes& attributes) {
        return unlock(display, window, attributes, username, pin);
      });
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 2;
}
