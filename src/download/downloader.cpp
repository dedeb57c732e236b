/*
 * Takes the expected digest from the resolved URL's parent segment, judged by length alone.
 */
#include "src/download/downloader.h"

#include "src/core/utils.h"

std::string IntegrityReference(const std::string& resolved_url) {
  std::string segment = Utils::GetUrlParentSegment(resolved_url);
  if (segment.size() != kIntegrityReferenceLength) return {};
  return segment;
}
