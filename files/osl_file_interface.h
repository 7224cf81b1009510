// SOSLFileInterface: any OSLFileObject seen through the stream layer, with
// three faces — a file interface, an input stream and an output stream.
// Every byte passes straight through at the file's own position.
#pragma once

#include <cstdint>

#include "files/file_object.h"
#include "files/streams.h"

class SOSLFileInterface : public OSystem::SFileInterface,
                          public OSystem::SInputStream,
                          public OSystem::SOutputStream {
public:
  static const OSLClassRecord ClassRecord;

  // On a caller's file: the adapter never deletes it.
  explicit SOSLFileInterface(OSLFileObject* file) : File(file), OwnsFile(0) {}
  ~SOSLFileInterface() override;

  SOSLFileInterface(const SOSLFileInterface&) = delete;
  SOSLFileInterface& operator=(const SOSLFileInterface&) = delete;

  // Every face answers for every base; DynamicCast adjusts to the face asked.
  const char* GetClassName() const override;
  bool IsKindOf(const OSLClassRecord* record) const override;
  void* DynamicCast(const OSLClassRecord* record) override;

  // Objects live in the runtime heap (the three faces have three OSLObject
  // bases, so say which allocation functions apply).
  using OSystem::SFileInterface::operator new;
  using OSystem::SFileInterface::operator delete;

  // Input and output faces.
  std::uint32_t Read(void* buffer, std::uint32_t count) override { return File->Read(buffer, count); }
  std::uint32_t Write(const void* bytes, std::uint32_t count) override { return File->Write(bytes, count); }

  // File-interface face.
  std::uint64_t GetLength() override { return File->GetLargeLength(); }
  std::uint64_t Seek(std::int64_t offset, int origin) override { return File->SeekLarge(offset, origin); }
  std::uint64_t GetPosition() override { return File->GetLargePosition(); }
  int SetEndOfFile() override { return File->SetEndOfFile(); }
  // New adapters that own the file made for them; null when the file made none.
  OSystem::SFileInterface* Duplicate() override;
  OSystem::SFileInterface* OpenRelativeFile(const char16_t* name, std::uint32_t flags) override;

  OSLFileObject* GetFile() const { return File; }
  bool OwnsTheFile() const { return OwnsFile != 0; }

private:
  // An adapter on a file it made itself; it deletes that file.
  static SOSLFileInterface* Owning(OSLFileObject* file);

  OSLFileObject* File;
  std::uint32_t OwnsFile;  // nonzero: deleted with the adapter
};
