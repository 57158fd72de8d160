/*
 * Owns an ImGui context with its baked fonts and drives frames in it without a window. A headless
 * frame runs apply_input, begin_frame, the drawing through the returned Ui, and end_frame;
 * draw_data then gives the result. ImGui works on one global current context, so the constructor,
 * the destructor and draw_data put back the one they found, while the frame methods leave this one
 * current. The font rasteriser is compiled in privately here so that read_font can test a file
 * before the atlas sees it.
 */
#include "tovix/design/context.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

namespace tovix::design {

namespace {

// Indexed by the numeric value of Key, so the entries must stay in the order of its enumerators. A
// new key needs its entry at the same position; one left out at the end would silently become
// zero.
constexpr ImGuiKey IMGUI_KEYS[KEY_COUNT] = {
    ImGuiKey_Tab,    ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow,
    ImGuiKey_DownArrow, ImGuiKey_PageUp, ImGuiKey_PageDown,   ImGuiKey_Home,
    ImGuiKey_End,    ImGuiKey_Insert,    ImGuiKey_Delete,     ImGuiKey_Backspace,
    ImGuiKey_Space,  ImGuiKey_Enter,     ImGuiKey_Escape,     ImGuiKey_KeyPadEnter,
    ImGuiKey_A,      ImGuiKey_C,         ImGuiKey_V,          ImGuiKey_X,
    ImGuiKey_Y,      ImGuiKey_Z,
};

// The whole file, or nothing when it cannot be read or is not a font the rasteriser accepts (a
// broken file must not reach the atlas builder, which stops the program on it).
std::vector<unsigned char> read_font(const std::string& path) {
  std::vector<unsigned char> data;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  unsigned char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    data.insert(data.end(), buf, buf + n);
    // A short read means end of file or an error. Reading also stops once more than 64 MiB are
    // held, which bounds the memory a wrong path can take.
    if (n < sizeof buf || data.size() > (64u << 20)) break;
  }
  std::fclose(f);
  stbtt_fontinfo info;
  // Index 0 selects the first face when the file is a font collection. The offset is negative for
  // data that is not recognised as a font.
  const int offset = data.size() >= 12 ? stbtt_GetFontOffsetForIndex(data.data(), 0) : -1;
  if (offset < 0 || stbtt_InitFont(&info, data.data(), offset) == 0) data.clear();
  return data;
}

}  // namespace

ImGuiKey imgui_key(Key key) noexcept { return IMGUI_KEYS[static_cast<std::size_t>(key)]; }

// The new context must be current while it is set up, because GetIO and build_fonts act on the
// current one. The earlier context, possibly none, is current again afterwards.
Context::Context(const ContextOptions& options) : recording_(options.record) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep the library from writing its settings and log files to disk.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (options.keyboard_navigation) io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Headless frames index the key array by the library's own key codes; a platform backend
  // replaces this map with its own.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  io.DisplaySize = ImVec2(1, 1);
  build_fonts(options.fonts);
  ImGui::SetCurrentContext(previous);
}

Context::~Context() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(imgui_);
  // If this context was the current one, restoring it would leave the library with a pointer to
  // freed memory.
  if (previous != imgui_) ImGui::SetCurrentContext(previous);
}

void Context::make_current() const noexcept { ImGui::SetCurrentContext(imgui_); }

void Context::build_fonts(const FontSources& sources) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Reads the file once and bakes one font for each size, storing it under the same index in out.
  // Without usable data the library's built-in font is baked at those sizes instead, so the slots
  // are still filled, and fell_back_ tells the caller.
  const auto add_family = [&](const std::string& path, std::span<const float> sizes, auto& out) {
    std::vector<unsigned char> data = read_font(path);
    if (data.empty()) fonts_.fell_back_ = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      ImFontConfig cfg;
      cfg.OversampleH = 2;
      cfg.OversampleV = 1;
      ImFont* font = nullptr;
      if (!data.empty()) {
        // The atlas owns and frees the copy it is given.
        void* copy = IM_ALLOC(data.size());
        std::memcpy(copy, data.data(), data.size());
        font = atlas->AddFontFromMemoryTTF(copy, static_cast<int>(data.size()), sizes[i], &cfg,
                                           GLYPH_RANGES);
      } else {
        cfg.SizePixels = sizes[i];
        font = atlas->AddFontDefault(&cfg);
      }
      out[i] = Fonts::Baked{sizes[i], font};
    }
  };
  add_family(sources.proportional, BAKED_PROPORTIONAL_SIZES, fonts_.proportional_);
  add_family(sources.monospace, BAKED_MONOSPACE_SIZES, fonts_.monospace_);
  if (!atlas->Build()) {
    // Clear frees the fonts, so the pointers already stored in fonts_ must go too. Every slot then
    // shares one built-in font of 13 pixels.
    atlas->Clear();
    fonts_ = Fonts{};
    fonts_.fell_back_ = true;
    ImFontConfig cfg;
    ImFont* f = atlas->AddFontDefault(&cfg);
    for (auto& b : fonts_.proportional_) b = Fonts::Baked{13, f};
    for (auto& b : fonts_.monospace_) b = Fonts::Baked{13, f};
    atlas->Build();
  }
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui::GetIO().FontDefault = fonts_.find(FontId::proportional(13));
}

// Replaces the key state instead of adding to it: a key missing from keys_down counts as released.
// Call it before begin_frame, where NewFrame derives clicks, movement and key presses from the
// difference to the previous frame.
void Context::apply_input(const FrameInput& input, Vec2 display) {
  make_current();
  ImGuiIO& io = ImGui::GetIO();
  // A headless frame is never handed to a renderer: like a window's GPU renderer it takes draw
  // lists of any size (the library would otherwise stop the program past 65536 vertices).
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.DisplaySize = ImVec2(numeric::max(display.x, 0.0f), numeric::max(display.y, 0.0f));
  // A zero, negative or NaN step fails the comparison and becomes 1/60 s, since the library needs
  // time to advance between frames.
  io.DeltaTime = input.dt > 0.0f ? input.dt : 1.0f / 60.0f;
  // -FLT_MAX is the library's mark for no mouse; InputState::pointer turns it back into an empty
  // optional.
  io.MousePos = input.pointer && input.pointer->is_finite() ? ImVec2(input.pointer->x, input.pointer->y)
                                                            : ImVec2(-FLT_MAX, -FLT_MAX);
  for (std::size_t i = 0; i < input.buttons.size(); ++i) io.MouseDown[i] = input.buttons[i];
  io.KeyShift = input.modifiers.shift;
  io.KeyCtrl = input.modifiers.ctrl;
  io.KeyAlt = input.modifiers.alt;
  io.KeySuper = input.modifiers.super;
  for (bool& k : io.KeysDown) k = false;
  // KeysDown is indexed by backend key codes, so the lookup goes through KeyMap, as the queries in
  // InputState do.
  for (Key k : input.keys_down) io.KeysDown[io.KeyMap[imgui_key(k)]] = true;
  if (!input.text.empty()) io.AddInputCharactersUTF8(input.text.c_str());
  io.MouseWheel = input.scroll.y;
  io.MouseWheelH = input.scroll.x;
}

Ui Context::begin_frame() {
  make_current();
  // Emptied here and not in end_frame, so the recorded shapes stay readable after the frame ends.
  record_.clear();
  in_frame_ = true;
  ImGui::NewFrame();
  const ImVec2 ds = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ds);
  // Begin reads these three styles, so they can be popped right after it; windows opened inside
  // the frame get the normal values again.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // NoBringToFrontOnFocus matters because this window covers the display: a click on it would
  // otherwise raise it over the other windows.
  constexpr ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground |
      ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("##tovix_root", nullptr, flags);
  ImGui::PopStyleVar(3);
  const Rect display{{0, 0}, {ds.x, ds.y}};
  return Ui(*this, ImGui::GetCurrentWindow(), Id::root("tovix"), display, display);
}

void Context::end_frame() {
  make_current();
  ImGui::End();
  // Render finishes the draw lists. The data that draw_data returns is valid from here until the
  // next NewFrame; before the first Render it is null.
  ImGui::Render();
  in_frame_ = false;
  ++frame_count_;
}

ImDrawData* Context::draw_data() const noexcept {
  CurrentContext current(*this);
  return ImGui::GetDrawData();
}

double Context::time() const noexcept { return imgui_->Time; }

// Remembers whichever context was current and restores it on destruction, so these guards can be
// nested.
CurrentContext::CurrentContext(const Context& ctx) noexcept : previous_(ImGui::GetCurrentContext()) {
  ctx.make_current();
}

CurrentContext::~CurrentContext() { ImGui::SetCurrentContext(previous_); }

}  // namespace tovix::design
