/*
 * TImageIO moves a picture between a bitmap and files or streams through the format registry,
 * whose entries (IEFileFormatInfo) supply read, write, page-insert and document functions. Loads
 * pick the format from the extension, from detected content, or from the caller, and ReadWith and
 * RunReader run the chosen reader. Saves write into an unnamed TOutputFile in SaveToTemporary,
 * which SaveToFile then commits under its name. The Aborting flag, m_lastError and m_params are
 * shared across calls, and each format function gets a ProgressContext that points at the first
 * two. PDF and PostScript documents stay open across the Begin, Add and End calls in two slots,
 * and most public operations end with FinishWork.
 */
#include "formats/timageio.h"

#include <filesystem>

#include <cerrno>

#include "formats/pcx/pcx.h"
#include "formats/tiff/tiff.h"
#include "platform/fs.h"
#include "platform/output_file.h"

namespace quodra {

namespace {

// Lowercased copy of the extension, so "AVI" and "avi" compare equal; the unsigned char cast keeps
// std::tolower defined for bytes above 127.
std::string LowerExt(const std::string& name) {
  std::string e = ExtractFileExt(name);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Readers that draw into an alpha plane made opaque by GetAlphaChannel leave its Full marker
// set; whatever comes after (blending, the PNG writer) must not take transparent pixels for
// opaque ones, whichever reader built the picture.
void ConfirmAlphaMarker(TIEBitmap& bitmap) {
  if (TIEBitmap* alpha = bitmap.AlphaChannel()) alpha->ConfirmFull();
}

}  // namespace

// Fixed names come first; any other id falls back to the registry's FullName, and to "unknown"
// when the registry has no entry for it.
std::string IEFormatShortName(int fileType) {
  switch (fileType) {
    case ioTIFF: return "TIFF";
    case ioGIF: return "GIF";
    case ioJPEG: return "JPEG";
    case ioPCX: return "PCX";
    case ioBMP: return "BMP";
    case ioICO: return "ICO";
    case ioCUR: return "CUR";
    case ioPNG: return "PNG";
    case ioTGA: return "TGA";
    case ioPXM: return "PNM";
    case ioJP2: return "JP2";
    case ioJ2K: return "J2K";
    case ioWBMP: return "WBMP";
    case ioPS: return "PostScript";
    case ioPDF: return "PDF";
    case ioDCX: return "DCX";
    case ioRAW: return "camera raw";
    case ioPSD: return "PSD";
    default: break;
  }
  const TIEFileFormatInfo* e = IEFileFormatInfo(fileType);
  return e ? e->FullName : "unknown";
}

// The bitmap is owned here and attached at once, so loads work without a bitmap from the caller.
TImageIO::TImageIO() : m_internal(std::make_unique<TIEBitmap>()) { m_attached = m_internal.get(); }

// Delegates, so m_internal exists here too but is not used; a nullptr argument leaves no bitmap,
// and operations that call RequireBitmap then throw.
TImageIO::TImageIO(TIEBitmap* attached) : TImageIO() { m_attached = attached; }

TImageIO::~TImageIO() = default;

// Format code sets Aborting and the error text of this object through these pointers, so Fail and
// a reader's own failure end up in the same fields.
ProgressContext TImageIO::MakeContext() {
  ProgressContext ctx;
  ctx.Callback = OnProgress;
  ctx.Sender = this;
  ctx.Aborting = &Aborting;
  ctx.Error = &m_lastError;
  return ctx;
}

void TImageIO::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

// Only the first reason is kept, so a later, vaguer failure in the same operation cannot overwrite
// it; operations clear m_lastError first for this reason.
void TImageIO::Fail(const std::string& reason) {
  Aborting = true;
  if (m_lastError.empty()) m_lastError = reason;
}

// Throws instead of returning false; LoadFromFileAs checks m_attached itself and returns false
// quietly.
void TImageIO::RequireBitmap() const {
  if (!m_attached) throw EIEException("Active layer does not contain bitmap");
}

// With no bitmap attached, the reader draws into a local scratch bitmap that is thrown away, so
// only m_params keeps what was read.
bool TImageIO::ReadWith(const TIEFileFormatInfo& entry, const std::string& fileName, bool headerOnly) {
  if (!entry.ReadFunction) {
    Fail("reading " + IEFormatShortName(entry.FileType) + " files is not supported");
    return false;
  }
  TIEFileStream stream(fileName, TIEFileStream::Mode::Read);
  if (!stream.IsOpen()) {
    Fail("cannot open: " + platform::ErrorText(stream.Error()));
    return false;
  }
  // Metadata, Aborting and the error are reset only once the stream is open, just before the
  // reader runs.
  m_params.ClearMetadata(0);
  m_params.IsNativePixelFormat = NativePixelFormat;
  Aborting = false;
  m_lastError.clear();
  TIEBitmap scratch;
  RunReader(entry, stream, m_attached ? *m_attached : scratch, headerOnly);
  // FileName is set even when the reader failed.
  m_params.FileName = fileName;
  return !Aborting;
}

// What every format's read needs around it, done here once: the old alpha channel belongs to
// the previous picture (dropped without compositing; a header-only read leaves the bitmap
// alone), and FileType names the reader that succeeded.
void TImageIO::RunReader(const TIEFileFormatInfo& entry, TIEStream& stream, TIEBitmap& target,
                         bool headerOnly) {
  if (!headerOnly) target.DropAlphaChannel(false, kColorWhite);
  ProgressContext ctx = MakeContext();
  entry.ReadFunction(stream, target, m_params, ctx, headerOnly);
  ConfirmAlphaMarker(target);
  // A reader that stopped (for example through the progress callback) without giving a reason is
  // reported as "cancelled".
  if (Aborting && m_lastError.empty()) m_lastError = "cancelled";
  // After a failure FileType is ioUnknown, so it never names a reader that did not succeed.
  m_params.FileType = Aborting ? ioUnknown : entry.FileType;
}

bool TImageIO::LoadFromFileAs(const std::string& fileName, int fileType) {
  // No bitmap: false with no error text and no FinishWork.
  if (!m_attached) return false;
  m_lastError.clear();
  if (fileName.empty()) {
    Fail("no file name");
    FinishWork();
    return false;
  }
  // ioUnknown asks for detection by content; whether the file exists then tells "file not found"
  // from "unknown format".
  if (fileType == ioUnknown) fileType = DetectFileFormat(fileName, 0);
  if (fileType == ioUnknown) {
    Fail(platform::FileExists(fileName) ? "unknown format" : "file not found");
    FinishWork();
    return false;
  }
  const TIEFileFormatInfo* entry = IEFileFormatInfo(fileType);
  bool ok = false;
  if (!entry)
    Fail("reading " + IEFormatShortName(fileType) + " files is not supported");
  else
    ok = ReadWith(*entry, fileName, false);
  FinishWork();
  return ok;
}

// Aborting starts true, so a call where no reader runs at all (unknown extension, no content
// check) still ends with Aborting set.
bool TImageIO::LoadFromFile(const std::string& fileName, bool checkContent) {
  Aborting = true;
  m_lastError.clear();
  // Example: "photo.jpg" that holds PNG data gives f = ioJPEG; the JPEG reader fails, detection
  // gives c = ioPNG, and the PNG reader's result is returned.
  const int f = LowerExt(fileName) == "avi" ? int(ioAVI) : FormatFromExtension(ExtractFileExt(fileName));
  bool result = false;
  if (f != ioUnknown) result = LoadFromFileAs(fileName, f);
  int c = ioUnknown;
  if (!result && checkContent) {
    c = DetectFileFormat(fileName, 0);
    // When the content agrees with the extension (c == f), the first reader's error stays and no
    // second read is tried.
    if (c != f && c != ioUnknown) {
      // The content names another format: its reader's verdict is the one that counts.
      m_lastError.clear();
      result = LoadFromFileAs(fileName, c);
    } else if (f == ioUnknown && m_lastError.empty()) {
      Fail(platform::FileExists(fileName) ? "unknown format" : "file not found");
    }
  }
  // Each LoadFromFileAs call ends with FinishWork itself, so it is called here only when neither
  // load ran.
  if (f == ioUnknown && !(checkContent && c != ioUnknown)) FinishWork();
  // Whatever a reader made of no bytes at all, a person understands this best.
  if (!result && platform::FileExists(fileName)) {
    std::error_code ec;
    // The error_code overload does not throw; a zero-byte file replaces whatever message the
    // reader left.
    if (std::filesystem::file_size(fileName, ec) == 0 && !ec) m_lastError = "empty file";
  }
  return result;
}

// Unlike the file loads, a detached object throws here; detection reads the stream's content.
bool TImageIO::LoadFromStream(TIEStream& stream, int fileType) {
  RequireBitmap();
  m_lastError.clear();
  if (fileType == ioUnknown) fileType = DetectStreamFormat(stream);
  const TIEFileFormatInfo* entry = IEFileFormatInfo(fileType);
  if (!entry || !entry->ReadFunction) {
    Fail(fileType == ioUnknown ? "unknown format"
                               : "reading " + IEFormatShortName(fileType) + " files is not supported");
    FinishWork();
    return false;
  }
  m_params.ClearMetadata(0);
  m_params.IsNativePixelFormat = NativePixelFormat;
  Aborting = false;
  RunReader(*entry, stream, *m_attached, false);
  FinishWork();
  return !Aborting;
}

// With useExtension false the format comes from the content; the caller's bitmap is left alone
// because the read is header-only.
bool TImageIO::ReadParamsFromFile(const std::string& fileName, bool useExtension) {
  m_lastError.clear();
  const int f = useExtension ? FormatFromExtension(ExtractFileExt(fileName))
                             : DetectFileFormat(fileName, 2);
  const TIEFileFormatInfo* entry = f != ioUnknown ? IEFileFormatInfo(f) : nullptr;
  bool ok = false;
  if (!entry)
    Fail("unknown format");
  else
    ok = ReadWith(*entry, fileName, true);
  // ReadWith can fail before RunReader sets FileType, so it is reset here as well.
  if (!ok) m_params.FileType = ioUnknown;
  FinishWork();
  return ok;
}

void TImageIO::SaveToStream(TIEStream& stream, int fileType) {
  RequireBitmap();
  m_lastError.clear();
  Aborting = false;
  const TIEFileFormatInfo* entry = IEFileFormatInfo(fileType);
  if (!entry || !entry->WriteFunction) {
    Fail("writing " + IEFormatShortName(fileType) + " files is not supported");
  } else {
    ProgressContext ctx = MakeContext();
    // Streams that carry several pictures mark TIFF and PCX data with a 12-byte block.
    if (StreamHeaders && fileType == ioTIFF)
      WriteTiffStream(stream, *m_attached, m_params, ctx, true);
    else if (StreamHeaders && fileType == ioPCX)
      PcxWriteWithStreamHeader(stream, *m_attached, m_params, ctx);
    else
      entry->WriteFunction(stream, *m_attached, m_params, ctx);
    if (Aborting && m_lastError.empty()) m_lastError = "cancelled";
    // FileType changes only when the writer finished without Aborting.
    if (!Aborting) m_params.FileType = fileType;
  }
  FinishWork();
}

std::unique_ptr<platform::TOutputFile> TImageIO::SaveToTemporary(const std::string& intendedName,
                                                                int fileType) {
  RequireBitmap();
  m_lastError.clear();
  Aborting = false;
  // A type of zero or below makes the intended name's extension choose the format.
  if (fileType <= 0) fileType = SaveFormatFromName(intendedName);
  const TIEFileFormatInfo* entry = IEFileFormatInfo(fileType);
  if (!entry || !entry->WriteFunction) {
    Fail(fileType == ioUnknown ? "no output format for this file name"
                               : "writing " + IEFormatShortName(fileType) + " files is not supported");
    return nullptr;
  }
  auto out = std::make_unique<platform::TOutputFile>();
  if (!out->Create(intendedName)) {
    Fail(out->Error());
    return nullptr;
  }
  // Writers that pick a variant by the name (PSD or PSB) see the name the file will get.
  m_params.FileName = intendedName;
  ProgressContext ctx = MakeContext();
  entry->WriteFunction(out->Stream(), *m_attached, m_params, ctx);
  // The system's reason (disk full, file too large) says more than a writer's short write.
  if (out->Stream().Error()) {
    Aborting = true;
    m_lastError = "cannot write " + intendedName + ": " + platform::ErrorText(out->Stream().Error());
  }
  // Covers both the writer's own failure and the stream error above; nothing is returned and no
  // FinishWork is called here.
  if (Aborting) {
    if (m_lastError.empty()) m_lastError = "cancelled";
    return nullptr;
  }
  // Success returns the written but uncommitted file, which the caller names with Commit.
  m_params.FileType = fileType;
  return out;
}

void TImageIO::SaveToFile(const std::string& fileName, int fileType) {
  RequireBitmap();
  // An empty name returns at once: no error text and no FinishWork.
  if (fileName.empty()) return;
  std::unique_ptr<platform::TOutputFile> out = SaveToTemporary(fileName, fileType);
  if (out) {
    // Commit gives back the name actually used (possibly one from OnNameTaken), or an empty string
    // on failure.
    const std::string used = out->Commit(fileName, OnNameTaken);
    if (used.empty())
      Fail(out->Error());
    else
      m_params.FileName = used;
  }
  FinishWork();
}

// Clearing first makes this message the reported one, because Fail keeps only the first reason.
void TImageIO::Unavailable(const std::string& what) {
  RequireBitmap();
  m_lastError.clear();
  Fail(what + " output is not available in this build");
  FinishWork();
}

// Returns the page count from the format's insert function, and 0 when the format has none or the
// insert failed.
int TImageIO::InsertPage(int fileType, const std::string& fileName) {
  RequireBitmap();
  const TIEFileFormatInfo* entry = IEFileFormatInfo(fileType);
  if (!entry || !entry->InsertPageFunction) {
    Unavailable("multi-page " + IEFormatShortName(fileType));
    return 0;
  }
  m_lastError.clear();
  Aborting = false;
  ProgressContext ctx = MakeContext();
  const int pages = entry->InsertPageFunction(fileName, *m_attached, m_params, ctx);
  if (Aborting && m_lastError.empty()) m_lastError = "cancelled";
  if (!Aborting) {
    m_params.FileName = fileName;
    m_params.FileType = fileType;
  }
  FinishWork();
  return Aborting ? 0 : pages;
}

namespace {
// PDF takes slot 0 and every other type slot 1, so PostScript and any other id share slot 1.
int DocumentSlot(int fileType) { return fileType == ioPDF ? 0 : 1; }
}  // namespace

// A document already open in the slot is replaced and its pages are dropped unwritten; nothing
// reaches the disk before EndDocument.
void TImageIO::BeginDocument(int fileType, const std::string& fileName) {
  RequireBitmap();
  const TIEFileFormatInfo* entry = IEFileFormatInfo(fileType);
  if (!entry || !entry->DocumentFunction) {
    Unavailable(IEFormatShortName(fileType));
    return;
  }
  m_lastError.clear();
  Aborting = false;
  const int slot = DocumentSlot(fileType);
  m_documents[slot] = entry->DocumentFunction();
  m_documentNames[slot] = fileName;
  FinishWork();
}

// Appends the attached bitmap as a page of the open document in the slot for this type.
void TImageIO::AddDocumentPage(int fileType) {
  RequireBitmap();
  const int slot = DocumentSlot(fileType);
  m_lastError.clear();
  Aborting = false;
  if (!m_documents[slot]) {
    Fail("no " + IEFormatShortName(fileType) + " document is open");
  } else {
    ProgressContext ctx = MakeContext();
    m_documents[slot]->AddPage(*m_attached, m_params, ctx);
    if (Aborting && m_lastError.empty()) m_lastError = "cancelled";
  }
  FinishWork();
}

// Writer and name are moved out first, so the slot is empty afterwards whatever happens; no bitmap
// is needed because only collected pages are written.
void TImageIO::EndDocument(int fileType) {
  const int slot = DocumentSlot(fileType);
  std::unique_ptr<TIEDocumentWriter> doc = std::move(m_documents[slot]);
  const std::string name = std::move(m_documentNames[slot]);
  m_lastError.clear();
  Aborting = false;
  // A document without pages is not left behind.
  if (!doc || doc->PageCount() == 0) return;
  platform::TOutputFile out;
  if (!out.Create(name)) {
    Fail(out.Error());
  } else {
    ProgressContext ctx = MakeContext();
    m_params.FileName = name;
    doc->Write(out.Stream(), m_params, ctx);
    if (out.Stream().Error()) {
      Aborting = true;
      m_lastError = "cannot write " + name + ": " + platform::ErrorText(out.Stream().Error());
    }
    // Commit runs only after a clean write, so a failed document never appears under its name.
    if (!Aborting) {
      const std::string used = out.Commit(name, OnNameTaken);
      if (used.empty()) {
        Fail(out.Error());
      } else {
        m_params.FileName = used;
        m_params.FileType = fileType;
      }
    }
  }
  FinishWork();
}

// Format-specific wrappers over the generic save, insert and document paths.
void TImageIO::WriteTIFFFile(const std::string& fileName) { SaveToFile(fileName, ioTIFF); }
int TImageIO::InsertTIFFPage(const std::string& fileName) { return InsertPage(ioTIFF, fileName); }
void TImageIO::WriteDCXFile(const std::string& fileName) { SaveToFile(fileName, ioDCX); }
void TImageIO::InsertDCXPage(const std::string& fileName) { InsertPage(ioDCX, fileName); }
void TImageIO::WriteWBMPFile(const std::string& fileName) { SaveToFile(fileName, ioWBMP); }
void TImageIO::BeginPDFDocument(const std::string& fileName) { BeginDocument(ioPDF, fileName); }
void TImageIO::AddPDFPage() { AddDocumentPage(ioPDF); }
void TImageIO::EndPDFDocument() { EndDocument(ioPDF); }
void TImageIO::BeginPSDocument(const std::string& fileName) { BeginDocument(ioPS, fileName); }
void TImageIO::AddPSPage() { AddDocumentPage(ioPS); }
void TImageIO::EndPSDocument() { EndDocument(ioPS); }

}  // namespace quodra
