// The frame fingerprint: equal for frames that present the same picture, different otherwise.
#include "main/frame_signature.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

namespace halyx {
namespace {

// An ImGui context without a window: the default font, a fixed display size.
class HeadlessImGui : public ::testing::Test {
 protected:
  HeadlessImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessImGui() override { ImGui::DestroyContext(); }

  std::uint64_t frame(const std::function<void()>& draw, bool hide = false, int width = 800,
                      std::uint64_t backdropVersion = 0) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
    return frameSignature(*ImGui::GetDrawData(), width, 600, hide, backdropVersion);
  }
};

TEST_F(HeadlessImGui, TheSamePictureHasTheSameSignatureAndAnyChangeAnother) {
  const auto signIn = [] {
    ImGui::Text("Username");
    ImGui::Button("Unlock");
  };
  frame(signIn);  // the window settles its size in the first frames
  frame(signIn);
  const std::uint64_t idle = frame(signIn);
  EXPECT_EQ(frame(signIn), idle);
  EXPECT_NE(frame([] {
              ImGui::Text("Username");
              ImGui::Button("Unlocj");
            }),
            idle)
      << "one letter";
  EXPECT_NE(frame(signIn, true), idle) << "the UI withheld";
  EXPECT_NE(frame(signIn, false, 801), idle) << "a resized framebuffer";
  EXPECT_NE(frame(signIn, false, 800, 1), idle) << "a new backdrop picture in the same texture";
  EXPECT_EQ(frame(signIn), idle) << "back to the same picture";
}

TEST_F(HeadlessImGui, AColourChangeAloneChangesTheSignature) {
  const auto button = [](float red) {
    return [red] {
      ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(red, 0.2f, 0.2f, 1.0f));
      ImGui::Button("Unlock");
      ImGui::PopStyleColor();
    };
  };
  frame(button(0.5f));
  frame(button(0.5f));
  const std::uint64_t before = frame(button(0.5f));
  EXPECT_NE(frame(button(0.6f)), before);
}

}  // namespace
}  // namespace halyx
