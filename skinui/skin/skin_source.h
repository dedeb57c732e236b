// Skin sources: where a window's layouts and images come from.
//
// Resource type 1 is a folder of plain files; resource type 4 is a 7z archive held in
// memory. Both find an entry by its path with every "\" turned into "/" and the name
// compared without regard to ASCII letter case, so "res\mainWnd\Cb1.png" finds
// "res/mainWnd/cb1.png".
//
// A source is used on the UI thread only. Sources are shared (std::shared_ptr) by the
// windows and the image cache that read from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace SkinUI {

using Bytes = std::vector<std::uint8_t>;

// The lookup key of an entry name: "\" to "/", ASCII lower case, leading "./" and "/"
// removed, repeated "/" collapsed.
std::string NormalizeEntryName(std::string_view name);

class SkinSource {
 public:
  virtual ~SkinSource();
  // The entry's bytes, or nothing when it does not exist or cannot be read.
  virtual std::optional<Bytes> Read(std::string_view name) const = 0;
  // A number unique to this source in the process: the image cache keys on it.
  std::uint64_t id() const { return id_; }
  // True while the source of `id` exists (the image cache drops what it decoded from
  // sources that are gone). Any thread.
  static bool IsLive(std::uint64_t id);

 protected:
  SkinSource();

 private:
  std::uint64_t id_;
};

// Plain files below `root`. Names are matched without regard to case one path
// component at a time, so a case-sensitive file system behaves like Windows'.
class FolderSkinSource final : public SkinSource {
 public:
  explicit FolderSkinSource(std::filesystem::path root);
  std::optional<Bytes> Read(std::string_view name) const override;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A 7z (or any other format libarchive reads) archive in memory, kept as a copy.
//
// Opening reads the list of entries only. Entries are unpacked in archive order as far
// as a Read needs and then kept, so a window's first frame waits only for the entries
// up to the last one it reads (the skin packer puts the layouts and plain images first
// and the animation frames last), and a name the archive does not hold is answered
// from the list without unpacking anything. Data found damaged while unpacking ends
// the unpacking (reported on the debug channel): the entries read so far stay, the
// others are missing.
class ArchiveSkinSource final : public SkinSource {
 public:
  // Nothing (and a report on the debug channel) when the bytes are not a readable
  // archive. An empty archive opens and has no entries.
  static std::unique_ptr<ArchiveSkinSource> Open(const Bytes& archive);
  ~ArchiveSkinSource() override;
  std::optional<Bytes> Read(std::string_view name) const override;
  std::size_t entry_count() const { return names_.size(); }
  // How many entries have been unpacked so far.
  std::size_t unpacked_count() const { return entries_.size(); }

 private:
  struct Reader;
  ArchiveSkinSource() = default;
  // Unpacks entries in order until `key` is unpacked or the archive ends.
  void UnpackUntil(const std::string& key) const;

  mutable Bytes archive_;                                   // released once everything is unpacked
  std::unordered_set<std::string> names_;                   // every regular entry, by NormalizeEntryName
  mutable std::unordered_map<std::string, Bytes> entries_;  // unpacked so far
  mutable std::unique_ptr<Reader> reader_;                  // where unpacking stands; null when done
  mutable bool started_ = false;
};

// The folder source of `root`, shared by every window that names the same folder
// while one of them holds it (so each image of it is decoded once). UI thread.
std::shared_ptr<SkinSource> OpenSkinFolder(const std::filesystem::path& root);

// Where resource type 4 finds the archive of a resource id: the application installs
// a provider (the installer gives its embedded skin). Without one, or when it returns
// nothing, a window with that resource has no controls. UI thread.
using ResourceProvider = std::optional<Bytes> (*)(int resource_id);
void SetResourceProvider(ResourceProvider provider);
std::optional<Bytes> LoadResource(int resource_id);

// The archive of `resource_id`, opened once and then shared by every window that
// names it. Null when the resource is missing or not an archive.
std::shared_ptr<SkinSource> OpenResourceArchive(int resource_id);

}  // namespace SkinUI
