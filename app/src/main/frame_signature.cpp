// frame_signature.cpp: hashes ImGui's draw data.
#include "main/frame_signature.h"

#include <imgui.h>

#include <functional>
#include <string_view>

namespace halyx {
namespace {

// Each call mixes in shifted copies of the running seed, so the result depends on the order of the
// values as well as on the values themselves: the same lists in another order give another
// signature.
void mix(std::uint64_t& seed, std::uint64_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Hashes the vector's contents as one run of Size × sizeof(T) bytes, so a single changed vertex or
// index changes the signature.
template <typename T>
void mixBytes(std::uint64_t& seed, const ImVector<T>& items) {
  const std::string_view bytes(reinterpret_cast<const char*>(items.Data),
                               static_cast<std::size_t>(items.Size) * sizeof(T));
  mix(seed, std::hash<std::string_view>{}(bytes));
}

void mixFloat(std::uint64_t& seed, float value) { mix(seed, std::hash<float>{}(value)); }

// Takes in everything that decides what the command draws: the clip rectangle, the texture, the
// offsets into the list's buffers, the element count and any user callback with its data. Pointers
// count by their address.
void mixCommand(std::uint64_t& seed, const ImDrawCmd& command) {
  mixFloat(seed, command.ClipRect.x);
  mixFloat(seed, command.ClipRect.y);
  mixFloat(seed, command.ClipRect.z);
  mixFloat(seed, command.ClipRect.w);
  mix(seed, reinterpret_cast<std::uintptr_t>(command.TextureId));
  mix(seed, command.VtxOffset);
  mix(seed, command.IdxOffset);
  mix(seed, command.ElemCount);
  mix(seed, reinterpret_cast<std::uintptr_t>(command.UserCallback));
  mix(seed, reinterpret_cast<std::uintptr_t>(command.UserCallbackData));
}

}  // namespace

std::uint64_t frameSignature(const ImDrawData& data, int framebufferWidth, int framebufferHeight,
                             bool hide, std::uint64_t backdropVersion) {
  std::uint64_t seed = 0;
  // The backdrop's texture keeps its id while its pixels change, so only this version tells two
  // backdrops apart; without it a new backdrop would compare equal to the old one.
  mix(seed, backdropVersion);
  mix(seed, static_cast<std::uint64_t>(framebufferWidth));
  mix(seed, static_cast<std::uint64_t>(framebufferHeight));
  // Withholding or restoring the UI must present a new picture even when ImGui's draw data is
  // unchanged, so `hide` is part of the signature.
  mix(seed, hide ? 1 : 0);
  mixFloat(seed, data.DisplayPos.x);
  mixFloat(seed, data.DisplayPos.y);
  mixFloat(seed, data.DisplaySize.x);
  mixFloat(seed, data.DisplaySize.y);
  mixFloat(seed, data.FramebufferScale.x);
  mixFloat(seed, data.FramebufferScale.y);
  mix(seed, static_cast<std::uint64_t>(data.CmdListsCount));
  // Each list adds its vertex bytes, its index bytes, its command count and then each command, in
  // list order.
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    mixBytes(seed, list.VtxBuffer);
    mixBytes(seed, list.IdxBuffer);
    mix(seed, static_cast<std::uint64_t>(list.CmdBuffer.Size));
    for (const ImDrawCmd& command : list.CmdBuffer) mixCommand(seed, command);
  }
  return seed;
}

}  // namespace halyx
