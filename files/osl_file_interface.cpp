/*
 * Adapts an OSLFileObject to the file-interface, input-stream and output-stream interfaces by
 * forwarding each call, and answers the runtime's type queries for all three bases. Duplicate and
 * OpenRelativeFile wrap the file they get in a new adapter that owns it, so that file is freed
 * together with its adapter.
 */
#include "files/osl_file_interface.h"

#include <new>

const OSLClassRecord SOSLFileInterface::ClassRecord = {"SOSLFileInterface", &OSystem::SFileInterface::ClassRecord};

SOSLFileInterface::~SOSLFileInterface() {
  // Only adapters made by Owning delete their file; one built through the public constructor
  // leaves the caller's file alone.
  if (OwnsFile) delete File;
}

const char* SOSLFileInterface::GetClassName() const { return ClassRecord.ClassName; }

bool SOSLFileInterface::IsKindOf(const OSLClassRecord* record) const {
  return record == &ClassRecord || OSystem::SFileInterface::IsKindOf(record) ||
         OSystem::SInputStream::IsKindOf(record) || OSystem::SOutputStream::IsKindOf(record);
}

void* SOSLFileInterface::DynamicCast(const OSLClassRecord* record) {
  if (record == &ClassRecord) return this;
  // Each base's DynamicCast returns the pointer adjusted to its own subobject; the bases are asked
  // in order, so the first one that answers wins.
  if (void* face = OSystem::SFileInterface::DynamicCast(record)) return face;
  if (void* face = OSystem::SInputStream::DynamicCast(record)) return face;
  return OSystem::SOutputStream::DynamicCast(record);
}

SOSLFileInterface* SOSLFileInterface::Owning(OSLFileObject* file) {
  if (!file) return nullptr;
  auto* adapter = new SOSLFileInterface(file);
  if (!adapter) {
    delete file;
    return nullptr;
  }
  adapter->OwnsFile = 1;
  return adapter;
}

OSystem::SFileInterface* SOSLFileInterface::Duplicate() { return Owning(File->Duplicate()); }

OSystem::SFileInterface* SOSLFileInterface::OpenRelativeFile(const char16_t* name, std::uint32_t flags) {
  return Owning(File->OpenRelativeFile(name, flags));
}
