// chat_frame.cpp: what a frame of the Messages page costs as a conversation grows. The whole UI
// is drawn headless (Dear ImGui without a window or GL) from a Snapshot whose open conversation
// holds 100,000 messages, against the same page with 100 messages: the list measures its messages
// once and then draws only the screenful in view, so the two should cost about the same.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ratio.h"
#include "support/ui_window.h"

namespace {

using namespace halyx;

// alice's conversation with bob, one message every 20 seconds in both directions, with the
// Messages page showing it at its newest end.
std::unique_ptr<test::UiWindow> chatWindow(int messages) {
  auto window = std::make_unique<test::UiWindow>();
  Snapshot& snapshot = window->snapshot;
  snapshot.fileExists = true;
  snapshot.unlocked = true;
  snapshot.state.tos = 1;
  snapshot.state.identity.handle = "alice";
  Contact bob;
  bob.handle = "bob";
  bob.verified = true;
  snapshot.state.contacts.push_back(bob);
  std::vector<StoredMessage> stored;
  for (int i = 0; i < messages; ++i) {
    stored.push_back(StoredMessage{"m" + std::to_string(i), 1700000000000 + i * 20000LL, i % 3 == 0,
                                   "message " + std::to_string(i) + " about the plan for the week ahead", "Skyhold",
                                   "dev"});
  }
  snapshot.state.conversations["bob"] = Conversation::fromMessages(std::move(stored));
  window->ui.frames();
  window->ui.clickText("bob");
  window->ui.frames(3);  // measured once, scrolled to the end
  return window;
}

void frames(benchmark::State& state, int messages) {
  const auto window = chatWindow(messages);
  for (auto _ : state) window->ui.frames(1);
}

void BM_ChatFrame100000(benchmark::State& state) { frames(state, 100000); }
void BM_ChatFrame100(benchmark::State& state) { frames(state, 100); }

BENCHMARK(BM_ChatFrame100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatFrame100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return halyx::bench::runWithRatios(
      argc, argv,
      {{"BM_ChatFrame100000", "BM_ChatFrame100",
        "the same Messages page frame (whole UI, headless) with a 100-message conversation"}});
}
