// A window onto one resource of a Windows PE image held in another file
// object. Only the headers and the resource directory (everything before
// the first resource data) are read into memory; the resource's bytes are
// read from the image file on demand.
#pragma once

#include <cstdint>
#include <memory>

#include "core/status.h"
#include "files/file_object.h"

// A resource type or name: a numeric identifier (up to 0xFFFF) or a text in
// the system ANSI code page. As with MAKEINTRESOURCE, a text pointer whose
// value is at most 0xFFFF stands for that identifier.
class EXEResourceKey {
public:
  EXEResourceKey(const char* text);  // NOLINT: keys convert implicitly
  EXEResourceKey(int id) : Id(static_cast<std::uint16_t>(id)) {}  // NOLINT
  EXEResourceKey(unsigned id) : Id(static_cast<std::uint16_t>(id)) {}  // NOLINT

  bool IsText() const { return Text != nullptr; }
  const char* GetText() const { return Text; }
  std::uint16_t GetId() const { return Id; }

private:
  const char* Text = nullptr;
  std::uint16_t Id = 0;
};

// Standard resource types used with the reader.
constexpr unsigned exeResourceTypeRCData = 10;   // RT_RCDATA
constexpr unsigned exeResourceTypeVersion = 16;  // RT_VERSION

// The reader's messages (returned, never shown).
extern const char exeMessageNotPEImage[];         // OpenPEImageFile: any failure
extern const char exeMessageImageNotOpen[];       // OpenResource before OpenPEImageFile
extern const char exeMessageNoResourceSection[];  // no ".rsrc" section
extern const char exeMessageTypeNotFound[];
extern const char exeMessageNameNotFound[];
extern const char exeMessageLanguageNotFound[];
extern const char exeMessageBadDataEntry[];       // data reach past the section's raw data
extern const char exeMessageOutsideHeaderImage[];  // a table, string or data entry outside the header image

class EXEImageFileObject : public OSLFileObject {
  OSL_DECLARE_CLASS()

public:
  EXEImageFileObject() = default;
  ~EXEImageFileObject() override;

  // Checks the PE headers of `image` (not owned; must outlive this object's
  // use of it) and reads the headers and resource directory into memory.
  // Null on success, else exeMessageNotPEImage.
  const char* OpenPEImageFile(OSLFileObject* image);
  // Narrows the object to one resource's data; language 0 takes the first
  // language. Null on success (the image file is then at the window's
  // start), else a message, and the previous window stays. While a window
  // is open, nobody else may move the image file between the window's
  // operations: the window remembers where it left the file.
  const char* OpenResource(EXEResourceKey type, EXEResourceKey name, std::uint16_t language);
  // The directory walk behind OpenResource: the data's file offset and size.
  const char* FindResourceData(EXEResourceKey type, EXEResourceKey name, std::uint16_t language,
                               std::uint32_t* dataOffset, std::uint32_t* dataSize) const;
  // Forgets the image file and the window and frees the header image.
  void Close();

  OSLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
  std::uint32_t GetLength() override { return DataSize; }
  std::uint32_t Seek(std::int32_t offset, int origin) override;
  std::uint32_t GetPosition() override;

  // The bytes held in memory (everything before the first resource data).
  std::uint32_t GetHeaderImageSize() const { return HeaderImageSize; }
  std::uint32_t GetDataOffset() const { return DataOffset; }

private:
  struct HeapDeleter {
    void operator()(std::uint8_t* block) const;
  };
  class ImageFileSource;
  class DirectoryWalk;
  // Where a resource's data lie in the image file.
  struct DataPlace {
    std::uint32_t Offset;
    std::uint32_t Size;
  };

  bool HasWindow() const { return ImageFile && (DataOffset || DataSize); }
  bool ReadImageAt(std::uint64_t offset, void* buffer, std::uint32_t count);
  // OpenPEImageFile after Close: every failure is exeMessageNotPEImage.
  Status ReadHeaderImage();
  // FindResourceData; the failure's detail is the message.
  Expected<DataPlace> LocateResourceData(const EXEResourceKey& type, const EXEResourceKey& name,
                                         std::uint16_t language) const;

  OSLFileObject* ImageFile = nullptr;  // not owned
  std::unique_ptr<std::uint8_t[], HeapDeleter> HeaderImage;
  std::uint32_t HeaderImageSize = 0;
  std::uint32_t ImageLength = 0;
  // Offsets inside the header image (the bytes are checked before use).
  std::uint32_t FileHeader = 0;
  std::uint32_t OptionalHeader = 0;
  std::uint32_t SectionTable = 0;
  std::uint32_t ResourceSectionHeader = 0;
  bool HasResourceSection = false;
  std::uint32_t DataOffset = 0;
  std::uint32_t DataSize = 0;
  std::uint64_t Cursor = 0;  // the image file's position, as left by the window
};
