/*
 * Gives each stream and file-interface class its record in the object model, naming the base it
 * derives from and the name it reports.
 */
#include "files/streams.h"

OSL_IMPLEMENT_CLASS(OSystem::SInputStream, OSLObject, "OSystem::SInputStream")
OSL_IMPLEMENT_CLASS(OSystem::SOutputStream, OSLObject, "OSystem::SOutputStream")
OSL_IMPLEMENT_CLASS(OSystem::SObject, OSLObject, "OSystem::SObject")
OSL_IMPLEMENT_CLASS(OSystem::SFileOpener, OSystem::SObject, "OSystem::SFileOpener")
OSL_IMPLEMENT_CLASS(OSystem::SFileInterface, OSystem::SFileOpener, "OSystem::SFileInterface")
