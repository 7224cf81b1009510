// The uninstall log while memory runs out: a record is added whole or not
// at all, and a log that could not be read for want of memory says so
// instead of passing for a damaged one, which would be left without the
// patch's records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "patch/uninstall_log.h"
#include "support/failing_requests.h"

namespace {

using kura::test::ForEachFailingRequest;

// Root owns the log tree, Directory points into it at the node that records are added to, and Name
// is a non-ASCII file name.
struct Document {
  std::unique_ptr<EDescription> Root = std::make_unique<EDescription>();
  EDescription* Directory = nullptr;
  EWideString Name{u"追加.txt"};
};

TEST(UninstallLogCountdown, ARecordIsAddedWholeOrNotAtAll) {
  const std::uint64_t failing = ForEachFailingRequest(
      [] {
        // A fresh setup and directory tree is built for every round, with the directory node
        // holding no children.
        Document document;
        auto* setup = new EDescription;
        setup->SetTag(u"setup");
        document.Root->AppendChild(setup);
        document.Directory = new EDescription;
        document.Directory->SetTag(u"directory");
        document.Directory->SetAttribute(u"path", u"C:\\Game");
        setup->AppendChild(document.Directory);
        // Returning moves the unique_ptr, but the nodes stay where new put them, so Directory
        // still points at the same node.
        return document;
      },
      [](Document& document) { return AddFileEntry(*document.Directory, document.Name); },
      [](const Document& document, bool added, bool failed) {
        EXPECT_TRUE(added || failed);
        // ASSERT ends the check on a wrong count, so GetChildAt(0) is read only when exactly one
        // record exists; a refused add must leave zero children, not a partial record.
        ASSERT_EQ(document.Directory->GetChildCount(), added ? 1 : 0);
        if (!added) return;
        const EDescription* record = document.Directory->GetChildAt(0);
        EXPECT_EQ(record->GetTag().Compare(u"file"), 0);
        // The path attribute must hold the name exactly, non-ASCII characters included.
        EXPECT_EQ(record->GetAttribute(u"path", nullptr).Compare(u"追加.txt"), 0);
      });
  EXPECT_GE(failing, 3u);
}

TEST(UninstallLogCountdown, ALogNotReadForWantOfMemorySaysSo) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kura-log-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string directory = pattern + "/";
  // The log declares a shift_jis encoding and lists one file under a directory whose path is the
  // temporary folder.
  std::ofstream(directory + UninstallLogName) << "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\n<setup>\n<directory path=\""
                                              << pattern << "\">\n<file path=\"a.txt\"/>\n</directory>\n</setup>\n";
  // Open receives the folder with a trailing '/'.
  const EWideString where(directory.c_str());
  const std::uint64_t failing = ForEachFailingRequest(
      [] { return std::make_unique<EUninstallLog>(); },
      [&](std::unique_ptr<EUninstallLog>& log) { return log->Open(where); },
      [](const std::unique_ptr<EUninstallLog>& log, const Status& opened, bool failed) {
        if (opened.IsOk()) {
          EXPECT_TRUE(log->IsOpen());
        } else {
          // A refused open is accepted only in a round marked failed, and its status must be
          // OutOfMemory rather than any other code.
          EXPECT_TRUE(failed);
          EXPECT_EQ(opened, StatusCode::OutOfMemory) << opened.Describe();
          // After a refused open the log must not report itself open.
          EXPECT_FALSE(log->IsOpen());
        }
      });
  std::filesystem::remove_all(pattern);
  EXPECT_GE(failing, 5u);
}

}  // namespace
