// wire.cpp: the Wire page: what each layer of every relay exchange exposed, newest first.
#include <imgui.h>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// Shown above the log so the reader can match each entry's stage and colour to a layer.
constexpr const char* kLayers =
    "Three layers, outermost first:\n"
    " edge: what Duz's TLS proxy (or anyone intercepting TLS) sees: one opaque, padded POST /v1/tunnel.\n"
    " sent/received: what the relay app sees after opening the HPKE tunnel. Each blob is sealed to the "
    "recipient device, so the relay can't see sender, ratchet header or text.\n"
    " Inside that: Double Ratchet AES-256-GCM ciphertext, readable only on the recipient device.";

// "sent" is shown in the warning colour and "edge" in the danger colour. Every other stage,
// including "received", uses the good colour.
ImVec4 stageColour(const std::string& stage) {
  if (stage == "sent") return kWarningColor;
  if (stage == "edge") return kDangerColor;
  return kGoodColor;
}

}  // namespace

// Entries are drawn in the order of snapshot.wireLog. The child scrolls horizontally because the
// coloured title line does not wrap, while each detail wraps in the muted colour.
void App::drawWire(const Snapshot& snapshot) {
  ImGui::TextWrapped("%s", kLayers);
  ImGui::Separator();
  ImGui::BeginChild("wire", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  for (const WireLogEntry& entry : snapshot.wireLog) {
    ImGui::TextColored(stageColour(entry.stage), "%s %s %s %s", formatTime(entry.time, true).c_str(),
                       entry.relay.c_str(), entry.stage.c_str(), entry.title.c_str());
    wrappedColored(mutedColor(), entry.detail);
    ImGui::Separator();
  }
  ImGui::EndChild();
}

}  // namespace halyx
