#include "dialog/TaviMainPluginUnit.h"

#include <utility>

namespace tavi {
namespace {

// Runs one clean-up step on its own: a failure has nowhere to go there (the
// action's own failure may already be on its way out), and must not keep the
// next step from running.
template <typename Step>
void Attempt(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

std::u16string DecimalText(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Runs its action when the scope ends, however it ends.
template <typename Action>
class TScopeExit {
 public:
  explicit TScopeExit(Action action) : action_(std::move(action)) {}
  ~TScopeExit() { action_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  Action action_;
};

}  // namespace

void TMainSonderZPlugin::FormShow() { Refresh(); }

void TMainSonderZPlugin::ExitBtnClick() {
  if (running_) return;
  view_.Close();
}

void TMainSonderZPlugin::TaviBtnClick() { RunActions(true, false); }
void TMainSonderZPlugin::CompBtnClick() { RunActions(false, true); }
void TMainSonderZPlugin::SonderZAndCompBtnClick() { RunActions(true, true); }

void TMainSonderZPlugin::Refresh() {
  const bool hasText = !Text.empty();
  view_.SetButtonEnabled(TToolButton::TaviBtn, hasText);
  view_.SetButtonEnabled(TToolButton::CompBtn, hasText);
  view_.SetButtonEnabled(TToolButton::SonderZAndCompBtn, hasText);
  view_.SetLabelCaption(TLabel::TextLenLabel, DecimalText(static_cast<std::int64_t>(Text.size())));
}

void TMainSonderZPlugin::RunActions(bool convert, bool compress) {
  // A click that slips through while an action runs (a message let through
  // by the compression, say) must not start a second one.
  if (running_ || Text.empty()) return;
  running_ = true;
  // Restores the tool bar, the cursor and the refresh however the action
  // ends, even when disabling the tool bar was what failed, so the dialog is
  // usable again before a failure reaches the loop.
  TScopeExit restore([this] { EndActions(); });
  view_.SetToolBarEnabled(false);
  view_.SetWaitCursor(true);

  if (convert) {
    const std::int32_t count = DoConvert(Text);
    view_.ShowMessage(TMessageKind::Information, DecimalText(count) + std::u16string(kConvertedSuffix));
  }
  if (compress) {
    DoCompress(Text);
    view_.ShowMessage(TMessageKind::Information, kCompressedMessage);
  }
  view_.SetProgress(0);
  view_.SetLabelCaption(TLabel::StateLabel, kStateCaption);
}

void TMainSonderZPlugin::EndActions() noexcept {
  running_ = false;
  // Each step on its own, so that one failing call cannot leave the tool bar
  // disabled or the wait cursor on.
  Attempt([this] { view_.SetToolBarEnabled(true); });
  Attempt([this] { view_.SetWaitCursor(false); });
  Attempt([this] { Refresh(); });
}

std::int32_t TMainSonderZPlugin::DoConvert(std::u16string& text) { return ConvertDocument(text); }

void TMainSonderZPlugin::DoCompress(std::u16string& text) { TDialogCompression(view_).DoCompress(text); }

void TDialogCompression::SectionLabel(TSectionLabel label, bool visible) {
  view_.SetLabelVisible(label == TSectionLabel::Script ? TLabel::ScriptLabel : TLabel::PreLabel, visible);
}

void TDialogCompression::DoCompress(std::u16string& text) {
  // The box for a stop comes before the labels go; a box that fails is
  // handled as a failure of the run, which hides the script label first.
  Attempt([&] {
    try {
      const std::u16string_view stop = StatusMessage(run_.DoCompress(text));
      if (!stop.empty()) view_.ShowMessage(TMessageKind::Error, stop);
    } catch (...) {
      view_.SetLabelVisible(TLabel::ScriptLabel, false);
    }
  });
  Attempt([this] { view_.SetLabelVisible(TLabel::ScriptLabel, false); });
  Attempt([this] { view_.SetLabelVisible(TLabel::PreLabel, false); });
}

}  // namespace tavi
