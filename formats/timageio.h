#pragma once
/// The file I/O object: loads with detection, saves by format, holds multi-page documents.

#include <functional>
#include <memory>
#include <string>

#include "formats/progress.h"
#include "platform/output_file.h"
#include "formats/registry.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

class TImageIO {
 public:
  TImageIO();
  explicit TImageIO(TIEBitmap* attached);
  ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  /// The bitmap loads fill and saves write; nullptr detaches.
  void AttachedBitmap(TIEBitmap* bitmap) { m_attached = bitmap; }
  TIEBitmap* AttachedBitmap() const { return m_attached; }
  TIOParams& Params() { return m_params; }
  const TIOParams& Params() const { return m_params; }

  bool Aborting = false;
  /// Why the last operation failed, in words a person understands ("" after success).
  const std::string& LastError() const { return m_lastError; }

  TIEProgressEvent OnProgress;
  std::function<void(void* sender)> OnFinishWork;
  /// Asked for another output name when the one given is taken by the time the output is
  /// complete; without it such a save fails.
  std::function<std::string()> OnNameTaken;
  bool StreamHeaders = false;
  bool NativePixelFormat = false;

  bool LoadFromFile(const std::string& fileName, bool checkContent = true);
  bool LoadFromFileAs(const std::string& fileName, int fileType);
  bool LoadFromStream(TIEStream& stream, int fileType);
  bool ReadParamsFromFile(const std::string& fileName, bool useExtension);

  /// Saves by format id (<= 0: by the name's extension). Failure sets Aborting. The file is
  /// complete under its name or not there at all; Params().FileName receives the name used.
  void SaveToFile(const std::string& fileName, int fileType = 0);
  void SaveToStream(TIEStream& stream, int fileType);
  /// Writes the picture into a temporary file in the folder of `intendedName` without naming
  /// it yet; the caller gives it its name with Commit. nullptr (Aborting set) on failure.
  std::unique_ptr<platform::TOutputFile> SaveToTemporary(const std::string& intendedName, int fileType);

  void WriteTIFFFile(const std::string& fileName);
  int InsertTIFFPage(const std::string& fileName);
  void WriteDCXFile(const std::string& fileName);
  void InsertDCXPage(const std::string& fileName);
  void WriteWBMPFile(const std::string& fileName);
  void BeginPDFDocument(const std::string& fileName);
  void AddPDFPage();
  void EndPDFDocument();
  void BeginPSDocument(const std::string& fileName);
  void AddPSPage();
  void EndPSDocument();

 private:
  ProgressContext MakeContext();
  void FinishWork();
  void Fail(const std::string& reason);
  void RequireBitmap() const;
  bool ReadWith(const TIEFileFormatInfo& entry, const std::string& fileName, bool headerOnly);
  void RunReader(const TIEFileFormatInfo& entry, TIEStream& stream, TIEBitmap& target,
                 bool headerOnly);
  void Unavailable(const std::string& what);

  int InsertPage(int fileType, const std::string& fileName);
  void BeginDocument(int fileType, const std::string& fileName);
  void AddDocumentPage(int fileType);
  void EndDocument(int fileType);

  TIEBitmap* m_attached;
  std::unique_ptr<TIEBitmap> m_internal;
  // The open PDF and PostScript documents and the names they were begun with.
  std::unique_ptr<TIEDocumentWriter> m_documents[2];
  std::string m_documentNames[2];
  TIOParams m_params;
  std::string m_lastError;
};

/// Display name of a format id for messages ("BMP", "JPEG", ...).
std::string IEFormatShortName(int fileType);

}  // namespace quodra
