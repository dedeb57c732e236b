/*
 * Supplies skin entries by normalized name from either a folder or an in-memory archive, and
 * tracks which sources are alive. Each SkinSource takes a process-unique id at construction, which
 * stays in a mutex-guarded set until destruction, so caches keyed by id can drop the entries of
 * sources that are gone by checking IsLive. The archive source lists entry names up front and
 * unpacks data lazily, in archive order, only as far as a requested entry. The open functions hand
 * out one shared source per folder or resource id for as long as any holder keeps it alive.
 */
#include "skinui/skin/skin_source.h"

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "skinui/markup/attributes.h"

namespace SkinUI {

// Backslashes become slashes, repeated and leading slashes collapse, a leading "./" is stripped,
// and ASCII letters are lowered; e.g. "\Img\\Btn.PNG" becomes "img/btn.png".
std::string NormalizeEntryName(std::string_view name) {
  std::string normalized;
  normalized.reserve(name.size());
  for (char c : name) {
    if (c == '\\') c = '/';
    if (c == '/' && (normalized.empty() || normalized.back() == '/')) continue;
    normalized.push_back(c);
  }
  while (normalized.rfind("./", 0) == 0) normalized.erase(0, 2);
  return AsciiLower(normalized);
}

namespace {

struct LiveSources {
  std::mutex mutex;
  std::set<std::uint64_t> ids;
};

LiveSources& Live() {
  static LiveSources live;
  return live;
}

}  // namespace

SkinSource::SkinSource() {
  // Ids start at 1 and never repeat within the process, so ImageCache's initial last_source_ of 0
  // matches no source.
  static std::atomic<std::uint64_t> next_id{1};
  id_ = next_id++;
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().ids.insert(id_);
}

SkinSource::~SkinSource() {
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().ids.erase(id_);
}

bool SkinSource::IsLive(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(Live().mutex);
  return Live().ids.count(id) != 0;
}

FolderSkinSource::FolderSkinSource(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<Bytes> FolderSkinSource::Read(std::string_view name) const {
  std::string normalized = NormalizeEntryName(name);
  if (normalized.empty()) return std::nullopt;
  std::filesystem::path path = root_;
  std::size_t start = 0;
  std::error_code error;
  // Each path component is matched case-insensitively against the directory listing, because names
  // are lower-cased but the disk may not be; ".." is refused. A directory that cannot be listed
  // leaves the iterator empty through error, so the lookup ends as not found.
  while (start <= normalized.size()) {
    std::size_t slash = normalized.find('/', start);
    std::string component = normalized.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // After the last component, start moves past size() to end the loop.
    start = slash == std::string::npos ? normalized.size() + 1 : slash + 1;
    if (component.empty()) continue;
    if (component == "..") return std::nullopt;  // entries stay inside the skin
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      if (AsciiLower(entry.path().filename().string()) == component) {
        path = entry.path();
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A read that fails midway yields nothing instead of partial bytes.
  if (file.bad()) return std::nullopt;
  return bytes;
}

struct ArchiveSkinSource::Reader {
  archive* handle = archive_read_new();
  ~Reader() { archive_read_free(handle); }
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Reads `bytes` (which must outlive the reader); false, with a report, when they are
  // not an archive.
  bool Open(const Bytes& bytes) {
    archive_read_support_format_all(handle);
    archive_read_support_filter_all(handle);
    if (archive_read_open_memory(handle, bytes.data(), bytes.size()) == ARCHIVE_OK) return true;
    ReportProblem(std::string("skin archive cannot be opened: ") + archive_error_string(handle));
    return false;
  }
};

ArchiveSkinSource::~ArchiveSkinSource() = default;

// Copies the bytes into the source and reads only headers to fill names_, with regular files only;
// a damaged list yields null, so no partial source is returned.
std::unique_ptr<ArchiveSkinSource> ArchiveSkinSource::Open(const Bytes& archive) {
  std::unique_ptr<ArchiveSkinSource> source(new ArchiveSkinSource());
  source->archive_ = archive;
  // The list of entries; their data is skipped (in a 7z archive the list is kept apart
  // from the data, so this unpacks nothing).
  Reader list;
  if (!list.Open(source->archive_)) return nullptr;
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(list.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      ReportProblem(std::string("skin archive is damaged: ") + archive_error_string(list.handle));
      return nullptr;
    }
    if (archive_entry_filetype(entry) == AE_IFREG)
      source->names_.insert(NormalizeEntryName(archive_entry_pathname(entry)));
  }
  return source;
}

// A second reader walks the archive in order, keeps every regular entry it passes in entries_, and
// stops once key is held; later calls resume where it stopped. At the end of the archive, on
// damage, or on a read error the reader is dropped for good and the archive bytes are freed, so
// entries not yet unpacked then read as missing.
void ArchiveSkinSource::UnpackUntil(const std::string& key) const {
  if (!started_) {
    started_ = true;
    reader_ = std::make_unique<Reader>();
    if (!reader_->Open(archive_)) reader_.reset();
  }
  while (reader_ && entries_.count(key) == 0) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader_->handle, &entry);
    if (status == ARCHIVE_EOF) {
      reader_.reset();
      break;
    }
    if (status < ARCHIVE_WARN) {
      ReportProblem(std::string("skin archive is damaged: ") + archive_error_string(reader_->handle));
      reader_.reset();
      break;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    Bytes bytes;
    // The data is read in 64 KiB blocks from a stack buffer.
    std::uint8_t block[65536];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader_->handle, block, sizeof block)) > 0) {
      bytes.insert(bytes.end(), block, block + got);
    }
    if (got < 0) {
      ReportProblem(std::string("skin archive entry cannot be read: ") + archive_error_string(reader_->handle));
      reader_.reset();
      break;
    }
    entries_[NormalizeEntryName(archive_entry_pathname(entry))] = std::move(bytes);
  }
  if (!reader_) archive_ = Bytes();  // nothing more to read from it
}

std::optional<Bytes> ArchiveSkinSource::Read(std::string_view name) const {
  std::string key = NormalizeEntryName(name);
  // Checking names_ first keeps a request for an absent name from unpacking the whole archive.
  if (names_.count(key) == 0) return std::nullopt;
  if (entries_.count(key) == 0) UnpackUntil(key);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // The bytes stay cached in entries_, and the caller receives its own copy.
  return found->second;
}

std::shared_ptr<SkinSource> OpenSkinFolder(const std::filesystem::path& root) {
  // Weak pointers let a folder's source die when its last user lets go, and the next open then
  // makes a new source with a new id. weakly_canonical lets different spellings of one path share
  // a source; on error the path is used as given.
  static std::map<std::filesystem::path, std::weak_ptr<SkinSource>> opened;
  std::error_code error;
  std::filesystem::path key = std::filesystem::weakly_canonical(root, error);
  if (error) key = root;
  if (auto existing = opened[key].lock()) return existing;
  auto source = std::make_shared<FolderSkinSource>(key);
  opened[key] = source;
  return source;
}

namespace {
ResourceProvider g_provider = nullptr;
}

void SetResourceProvider(ResourceProvider provider) { g_provider = provider; }

std::optional<Bytes> LoadResource(int resource_id) {
  // With no provider set, every resource reads as absent.
  if (!g_provider) return std::nullopt;
  return g_provider(resource_id);
}

std::shared_ptr<SkinSource> OpenResourceArchive(int resource_id) {
  static std::map<int, std::weak_ptr<SkinSource>> opened;
  if (auto existing = opened[resource_id].lock()) return existing;
  std::optional<Bytes> bytes = LoadResource(resource_id);
  if (!bytes || bytes->empty()) {
    ReportProblem("skin resource " + std::to_string(resource_id) + " is missing");
    return nullptr;
  }
  std::shared_ptr<SkinSource> source = ArchiveSkinSource::Open(*bytes);
  // A failed open stores null, which never locks to a source, so a later call tries again.
  opened[resource_id] = source;
  return source;
}

}  // namespace SkinUI
