// skin-pack: checks a skin folder and packs it into the 7z archive the installer embeds.
//
// Usage: skin-pack SKIN_FOLDER OUTPUT.7z
//
// The check runs first and any finding fails the build, so a broken skin never reaches
// an installer: every layout (*.xml at the top of the folder) must parse, and every image
// a layout names must exist in the folder. Names are matched the way the installer finds
// archive entries: "\" read as "/", letters compared without regard to case. A
// "sequencebkimage" pattern must resolve for each of its "sequencecount" frames.
// Findings are printed as "FILE:LINE: message" (compiler style), one per line.
//
// The archive: 7z, one solid block, LZMA2 at preset level 2 (a 2 MiB dictionary), no
// encryption. Entries are added in a fixed order with a fixed time stamp, so the same
// skin always gives the same bytes. The order is the one the installer reads them in
// (it unpacks an archive only as far as a window needs): shallow folders first (the
// layouts, then the images of res/*/), within a folder depth the plain images before
// their "@2x" copies, and by path within those, so the animation frames of
// res/mainWnd/installBtnAnimate/ come last.
#include <archive.h>
#include <archive_entry.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/codepage.h"
#include "src/ui/frame_sequence.h"

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The archive's lookup key of a path as a layout writes it.
std::string LookupKey(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return Lower(path);
}

// The file an image description names: a bare file name, or the value of its file='…'
// part. A closing quote that is missing ends the name at the next space or the end.
std::string ImageFile(const std::string& description) {
  const std::string key = "file='";
  const std::size_t start = Lower(description).find(key);
  if (start == std::string::npos) return description;
  const std::size_t from = start + key.size();
  std::size_t end = description.find('\'', from);
  if (end == std::string::npos) end = description.find(' ', from);
  return description.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool NamesAnImage(const std::string& attribute) {
  const std::string name = Lower(attribute);
  return name != "sequencebkimage" && name.size() > 5 && name.compare(name.size() - 5, 5, "image") == 0;
}

// 1-based line of a byte offset in the text.
int LineOf(const std::string& text, std::ptrdiff_t offset) {
  if (offset < 0) return 0;
  const auto end = text.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(text.size()));
  return 1 + static_cast<int>(std::count(text.begin(), end, '\n'));
}

struct Skin {
  fs::path root;
  std::vector<fs::path> files;  // relative to root, in archive order
  std::set<std::string> keys;   // lookup keys of every file
};

Skin ReadFolder(const fs::path& root) {
  Skin skin{root, {}, {}};
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    fs::path relative = fs::relative(item.path(), root);
    skin.keys.insert(LookupKey(relative.generic_string()));
    skin.files.push_back(std::move(relative));
  }
  auto order = [](const fs::path& file) {
    const auto depth = std::distance(file.begin(), file.end());
    const bool hidpi = file.stem().string().ends_with("@2x");
    return std::tuple(depth, hidpi, file);
  };
  std::sort(skin.files.begin(), skin.files.end(),
            [&order](const fs::path& a, const fs::path& b) { return order(a) < order(b); });
  return skin;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks one layout; returns the number of findings printed.
int CheckLayout(const Skin& skin, const fs::path& relative) {
  const std::string shown = (skin.root / relative).string();
  const std::string text = ReadAll(skin.root / relative);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) {
    std::fprintf(stderr, "%s:%d: layout does not parse: %s\n", shown.c_str(), LineOf(text, parsed.offset),
                 parsed.description());
    return 1;
  }
  int findings = 0;
  const pugi::xml_node window = document.child("Window");
  if (!window) {
    std::fprintf(stderr, "%s:1: layout has no Window element\n", shown.c_str());
    ++findings;
  }
  auto missing = [&](const pugi::xml_node& node, const pugi::xml_attribute& attribute, const std::string& file) {
    std::fprintf(stderr, "%s:%d: %s of <%s> names \"%s\", which the skin does not hold\n", shown.c_str(),
                 LineOf(text, node.offset_debug()), attribute.name(), node.name(), file.c_str());
    ++findings;
  };
  for (const pugi::xpath_node& hit : document.select_nodes("//*")) {
    const pugi::xml_node node = hit.node();
    for (const pugi::xml_attribute& attribute : node.attributes()) {
      if (NamesAnImage(attribute.name()) && *attribute.value() != '\0') {
        const std::string file = ImageFile(attribute.value());
        if (!skin.keys.contains(LookupKey(file))) missing(node, attribute, file);
      }
    }
    const pugi::xml_attribute pattern = node.attribute("sequencebkimage");
    if (pattern && *pattern.value() != '\0') {
      // Frame names come from the same formatter the animation uses, so a pattern the
      // control would refuse is refused here.
      const std::wstring format = platform::Utf8ToWide(pattern.value());
      const int count = node.attribute("sequencecount").as_int(0);
      if (!ui::FormatFrameName(format, 0)) {
        std::fprintf(stderr, "%s:%d: sequencebkimage \"%s\" needs exactly one integer placeholder\n", shown.c_str(),
                     LineOf(text, node.offset_debug()), pattern.value());
        ++findings;
        continue;
      }
      for (int frame = 0; frame < count; ++frame) {
        const std::string file = platform::WideToUtf8(ui::FormatFrameName(format, frame).value_or(L""));
        if (!skin.keys.contains(LookupKey(file))) {
          missing(node, pattern, file);
          break;  // one finding per pattern is enough
        }
      }
    }
  }
  return findings;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

bool Pack(const Skin& skin, const fs::path& output) {
  std::unique_ptr<archive, ArchiveDeleter> writer(archive_write_new());
  auto failed = [&](const char* what) {
    std::fprintf(stderr, "skin-pack: %s: %s\n", what, archive_error_string(writer.get()));
    return false;
  };
  if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK) return failed("7z format");
  // LZMA2 at level 2: liblzma's preset 2 uses a 2 MiB dictionary. libarchive writes all
  // entries into one folder, which is the single solid block, and it has no encryption
  // for 7z.
  if (archive_write_set_format_option(writer.get(), "7zip", "compression", "lzma2") != ARCHIVE_OK)
    return failed("compression=lzma2");
  if (archive_write_set_format_option(writer.get(), "7zip", "compression-level", "2") != ARCHIVE_OK)
    return failed("compression-level=2");
  const fs::path partial = output.string() + ".partial";
  if (archive_write_open_filename(writer.get(), partial.c_str()) != ARCHIVE_OK) return failed("open");
  for (const fs::path& relative : skin.files) {
    const std::string data = ReadAll(skin.root / relative);
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), relative.generic_string().c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(entry.get(), 1700000000, 0);  // fixed: reproducible output
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) return failed("header");
    if (!data.empty() &&
        archive_write_data(writer.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
      return failed("data");
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return failed("close");
  std::error_code error;
  fs::rename(partial, output, error);
  if (error) {
    std::fprintf(stderr, "skin-pack: cannot write %s: %s\n", output.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: skin-pack SKIN_FOLDER OUTPUT.7z\n");
    return 2;
  }
  const fs::path root = argv[1];
  if (!fs::is_directory(root)) {
    std::fprintf(stderr, "skin-pack: %s is not a folder\n", root.c_str());
    return 1;
  }
  const Skin skin = ReadFolder(root);
  int findings = 0;
  int layouts = 0;
  for (const fs::path& relative : skin.files) {
    if (relative.has_parent_path() || Lower(relative.extension().string()) != ".xml") continue;
    ++layouts;
    findings += CheckLayout(skin, relative);
  }
  if (layouts == 0) {
    std::fprintf(stderr, "skin-pack: %s holds no layout\n", root.c_str());
    return 1;
  }
  if (findings > 0) {
    std::fprintf(stderr, "skin-pack: %d problem(s) in the skin; no archive written\n", findings);
    return 1;
  }
  return Pack(skin, argv[2]) ? 0 : 1;
}
