// The conversion dialog's logic: TMainSonderZPlugin holds the document text,
// applies the refresh rule and runs the tool-bar actions. It sees the window
// only through IMainView (MainView.h), so it runs unchanged in the Win32
// dialog (win32/Win32MainView.h) and in the tests' recording fake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dialog/Compression.h"
#include "dialog/MainView.h"
#include "html/HTMTools.h"

namespace tavi {

inline constexpr std::u16string_view kStateCaption = u"Status aktueller Text:";

// The compression run as the dialog shows it: the run's progress positions,
// message points and labels go to the view as they come, a failed block and
// a stop at a missing section end become error boxes, and both labels are
// hidden when the run is over. TMainSonderZPlugin::DoCompress is this.
class TDialogCompression final : private ICompressionSink {
 public:
  explicit TDialogCompression(IMainView& view) : view_(view), run_(*this) {}
  TDialogCompression(const TDialogCompression&) = delete;
  TDialogCompression& operator=(const TDialogCompression&) = delete;

  // Replaces text only when the run made a counted change and no section end
  // was missing. Raises nothing.
  void DoCompress(std::u16string& text);
  // One block, as a piece of the text is compressed (progress, message
  // points, and the error box when it fails).
  void CompressBlock(std::u16string& block, bool& changed) { run_.CompressBlock(block, changed); }

 private:
  bool WantsProgress() const override { return true; }
  bool WantsMessagePoints() const override { return true; }
  void Progress(int position) override { view_.SetProgress(position); }
  void MessagePoint() override { view_.ProcessMessages(); }
  void SectionLabel(TSectionLabel label, bool visible) override;
  void BlockFailed() override { view_.ShowMessage(TMessageKind::Error, kBlockFailedMessage); }

  IMainView& view_;
  TCompressionRun run_;
};

class TMainSonderZPlugin {
 public:
  explicit TMainSonderZPlugin(IMainView& view) : view_(view) {}
  TMainSonderZPlugin(const TMainSonderZPlugin&) = delete;
  TMainSonderZPlugin& operator=(const TMainSonderZPlugin&) = delete;

  // The document text being worked on (UTF-16 code units).
  std::u16string Text;

  void FormShow();
  void ExitBtnClick();
  void TaviBtnClick();
  void CompBtnClick();
  void SonderZAndCompBtnClick();

  // True while an action runs; the view may use it to hold back the close
  // command until the action has ended.
  bool Running() const { return running_; }

 private:
  void Refresh();
  void RunActions(bool convert, bool compress);
  void EndActions() noexcept;
  std::int32_t DoConvert(std::u16string& text);
  void DoCompress(std::u16string& text);

  IMainView& view_;
  bool running_ = false;
};

}  // namespace tavi
