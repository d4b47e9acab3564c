#include "engine/conversion_run.h"

#include <exception>
#include <memory>
#include <new>

#include "engine/pipeline.h"
#include "formats/registry.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "platform/fs.h"

namespace quodra {

namespace {

constexpr int64_t kPartsPerRow = 200;

TRunMessage Message(TRunMessage::Kind kind, TMsgKey caption, TMsgKey text, std::string arg = {}) {
  TRunMessage m;
  m.Type = kind;
  m.Caption = caption;
  m.Text = text;
  m.Argument = std::move(arg);
  return m;
}

}  // namespace

bool IsOutputFormat(int t) {
  switch (t) {
    case ioTIFF: case ioGIF: case ioJPEG: case ioPCX: case ioBMP: case ioPNG: case ioTGA:
    case ioJP2: case ioJ2K: case ioWBMP: case ioPS: case ioPDF: case ioDCX: case ioPSD:
      return true;
    default:
      return false;
  }
}

std::string OutputExtension(const std::string& caption) {
  const auto star = caption.find('*');
  if (star == std::string::npos || caption.size() < star + 2) return "";
  return caption.substr(star + 1, caption.size() - star - 2);
}

std::string StripExtension(const std::string& name) {
  const auto cut = name.find_last_of("./:");
  if (cut == std::string::npos || name[cut] != '.') return name;
  return name.substr(0, cut);
}

std::string WithTrailingBackslash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string MakeOutputName(const std::string& folder, const std::string& base, const std::string& ext) {
  std::string candidate = folder + base + ext;
  // Anything at the name blocks it, not only files: the final link would fail there anyway.
  for (int n = 1; platform::PathExists(candidate); ++n)
    candidate = folder + base + "_" + std::to_string(n) + ext;
  return candidate;
}

std::string ComposeMessage(const TRunMessage& m, const TMessageTable& table) {
  switch (m.Text) {
    case TMsgKey::MS_NotExists:
      return "\"" + m.Argument + "\"" + table.Text(TMsgKey::MS_NotExists);
    case TMsgKey::MS_Fail: {
      std::string text = table.Text(TMsgKey::MS_Fail) + ":";
      for (const auto& f : m.Failures) text += "\n" + f.Path;
      return text;
    }
    default:
      return table.Text(m.Text);
  }
}

TConversionRun::TConversionRun(IRunHost& host, const TConversionSettings& settings,
                               const std::vector<TSourceFileInfo>& rows, const TIEBitmap* watermark)
    : m_host(host), m_settings(settings), m_rows(rows), m_watermark(watermark) {}

int TConversionRun::CountCheckedSources() const {
  int n = 0;
  for (const auto& r : m_rows) n += r.Checked ? 1 : 0;
  return n;
}

void TConversionRun::Fail(const std::string& path, const std::string& reason) {
  TRunFailure f{path, reason};
  m_host.RowFailed(f);
  m_report.Failures.push_back(std::move(f));
}

bool TConversionRun::Start() {
  using K = TRunMessage::Kind;
  std::string problem;
  if (m_rows.empty()) {
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_AddSource));
    return false;
  }
  if (CountCheckedSources() == 0) {
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_SelSource));
    return false;
  }
  if (!platform::DirectoryExists(m_settings.Destination)) {
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_NotExists, m_settings.Destination));
    return false;
  }
  if (!m_host.Ask(Message(K::Question, TMsgKey::MS_Confirm, TMsgKey::MS_Convert))) return false;
  m_host.SetCancelRequested(false);
  m_host.ProcessPendingEvents();
  RunConversion();
  m_host.RememberDestination(m_settings.Destination);
  return true;
}

void TConversionRun::RunConversion() {
  using K = TRunMessage::Kind;
  m_report = TRunReport{};
  m_host.ShowRunState(int64_t(CountCheckedSources()) * kPartsPerRow);

  TIEBitmap image;
  TImageIO reader, writer;
  int64_t tag = 0;
  auto progress = [this, &tag](void*, int percent) { m_host.UpdateRunProgress("", tag + percent); };
  reader.OnProgress = progress;
  writer.OnProgress = progress;

  const int formatIndex = m_settings.OutputFormat;
  const bool original = formatIndex == 0;
  const std::string caption = OutputFormatCaption(formatIndex);
  const bool merge = m_settings.MergeOutput;
  const bool mergePDF = merge && caption == "PDF (*.pdf)";
  const bool mergePS = merge && caption == "PS (*.ps)";
  const bool mergeTIFF = merge && caption == "TIFF (*.tif)";
  const bool mergeDCX = merge && caption == "DCX (*.dcx)";
  std::string outExt;
  int outType = ioUnknown;
  if (formatIndex > 0 && formatIndex < kOutputFormatCount) {
    outExt = OutputExtension(caption);
    outType = FormatFromExtension(outExt);
  }
  const bool haveFormat = formatIndex >= 0 && formatIndex < kOutputFormatCount;

  int page = 1;
  int64_t checked = 0;
  std::string firstPageName;
  for (size_t i = 0; haveFormat && i < m_rows.size(); ++i) {
    const TSourceFileInfo& row = m_rows[i];
    if (m_host.CancelRequested()) {
      if (m_host.Ask(Message(K::Question, TMsgKey::MS_Confirm, TMsgKey::MS_StopConvert))) break;
      m_host.SetCancelRequested(false);
    }
    tag = checked * kPartsPerRow;
    m_host.UpdateRunProgress(row.Name, checked * kPartsPerRow);
    if (!row.Checked) continue;

    const std::string path = row.Folder + row.Name;
    try {
      if (!platform::FileExists(path)) {
        Fail(path, "file not found");
      } else {
        int type = outType;
        std::string ext = outExt;
        if (original) {
          const std::string own = ExtractFileExt(row.Name);
          type = FormatFromExtension(own);
          ext = "." + own;
          if (!IsOutputFormat(type)) {
            type = ioJPEG;
            ext = ".jpg";
          }
        }
        reader.AttachedBitmap(nullptr);
        reader.Params().ClearMetadata(0);
        const TLoadResult load = LoadSourceImage(path, image, &reader, row.FrameIndex);
        if (!load.Ok) {
          Fail(path, load.Error);
        } else {
          ProcessImage(m_settings, image, load.OriginalWidth, load.OriginalHeight, false);
          const std::string folder = WithTrailingBackslash(m_settings.Destination);
          const std::string base = StripExtension(row.Name);
          const std::string outPath = MakeOutputName(folder, base, ext);

          writer.AttachedBitmap(nullptr);
          writer.Params().ClearMetadata(0);
          writer.AttachedBitmap(&image);
          writer.OnNameTaken = [&folder, &base, &ext] { return MakeOutputName(folder, base, ext); };
          ApplyWriterSettings(m_settings, writer.Params(), reader.Params(), type, original);
          FlattenAlphaForFormat(image, type);
          tag = checked * kPartsPerRow + 100;

          std::string written;
          if (caption == "WBMP (*.wbmp)") {
            writer.WriteWBMPFile(outPath);
            written = writer.Params().FileName;
          } else if (mergePDF) {
            if (page == 1) writer.BeginPDFDocument(outPath);
            if (!writer.Aborting) writer.AddPDFPage();
            if (page == 1) written = outPath;
          } else if (mergePS) {
            if (page == 1) writer.BeginPSDocument(outPath);
            if (!writer.Aborting) writer.AddPSPage();
            if (page == 1) written = outPath;
          } else if (mergeTIFF) {
            if (page == 1) {
              writer.WriteTIFFFile(outPath);
              firstPageName = written = writer.Params().FileName;
            } else {
              writer.Params().SetImageIndex(page - 1);
              writer.InsertTIFFPage(firstPageName);
            }
          } else if (mergeDCX) {
            if (page == 1) {
              writer.WriteDCXFile(outPath);
              firstPageName = written = writer.Params().FileName;
            } else {
              writer.Params().SetImageIndex(page - 1);
              writer.InsertDCXPage(firstPageName);
            }
          } else {
            writer.SaveToFile(outPath, 0);
            written = writer.Params().FileName;
          }
          writer.AttachedBitmap(nullptr);
          if (writer.Aborting) {
            // A failed write counts like a failed read; the page counter stays, so a merged
            // document simply has no page for this row.
            Fail(path, writer.LastError().empty() ? "cannot write " + outPath : writer.LastError());
          } else {
            if (!written.empty()) {
              m_report.Written.push_back(written);
              m_host.OutputWritten(written);
            }
            ++page;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      reader.AttachedBitmap(nullptr);
      writer.AttachedBitmap(nullptr);
      Fail(path, "out of memory");
    } catch (const std::exception& e) {
      reader.AttachedBitmap(nullptr);
      writer.AttachedBitmap(nullptr);
      Fail(path, e.what());
    }
    ++checked;
  }

  if (page > 1) {
    writer.AttachedBitmap(&image);
    if (mergePDF) writer.EndPDFDocument();
    if (mergePS) writer.EndPSDocument();
    writer.AttachedBitmap(nullptr);
  }
  m_host.HideRunState();

  if (!m_report.Failures.empty()) {
    TRunMessage m = Message(K::Error, TMsgKey::MS_Error, TMsgKey::MS_Fail);
    m.Failures = m_report.Failures;
    m_report.Outcome = TRunOutcome::Failed;
    m_host.ShowMessage(m);
  } else if (m_host.CancelRequested()) {
    m_report.Outcome = TRunOutcome::Cancelled;
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_Canceled));
  } else {
    m_report.Outcome = TRunOutcome::Succeeded;
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_Succeed));
  }
}

}  // namespace quodra
