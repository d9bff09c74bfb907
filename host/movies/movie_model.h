// The host's movies in memory: a movie holds tracks, a track holds its
// edits and one media, a media holds sample descriptions and samples.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velumar/imaging.h"
#include "velumar/movies.h"
#include "velumar/types.h"

namespace velumar {

// A sample's bytes lie in its media's `bytes`, from `offset`.
struct SampleEntry {
  uint64_t offset = 0;
  uint32_t size = 0;
  int32_t duration = 0;
  int32_t description = 1;  // 1-based index into the media's descriptions
  bool sync = true;
  int32_t time = 0;  // media time of its start
};

struct MediaRecord {
  TrackRecord* track = nullptr;
  OSType type = 0;
  int32_t scale = 600;
  int16_t language = 0;
  bool editing = false;
  ComponentInstance handler = 0;
  std::vector<std::vector<uint8_t>> descriptions;  // native order
  std::vector<SampleEntry> samples;
  std::vector<uint8_t> bytes;  // every sample's data, in order
  std::span<const uint8_t> dataOf(const SampleEntry& s) const { return std::span(bytes).subspan(s.offset, s.size); }
  int32_t duration() const { return samples.empty() ? 0 : samples.back().time + samples.back().duration; }
};

// An edit: `duration` track units from `trackStart`, showing the media
// from `mediaTime` (-1: empty).
struct EditEntry {
  int32_t trackStart = 0;
  int32_t duration = 0;
  int32_t mediaTime = -1;
  Fixed rate = kNormalRate;
};

struct TrackRecord {
  MovieRecord* movie = nullptr;
  int32_t id = 0;
  Fixed width = 0;
  Fixed height = 0;
  int16_t volume = 0;
  bool enabled = true;
  std::unique_ptr<MediaRecord> media;
  std::vector<EditEntry> edits;
  int32_t duration() const { return edits.empty() ? 0 : edits.back().trackStart + edits.back().duration; }
};

struct MovieRecord {
  int32_t scale = 600;
  Rect box;
  int32_t nextTrackId = 1;
  std::vector<std::unique_ptr<TrackRecord>> tracks;
  int32_t duration() const;
};

namespace host {

bool isLiveMovie(const MovieRecord* movie);
bool isLiveTrack(const TrackRecord* track);
bool isLiveMedia(const MediaRecord* media);
void setMovieError(OSErr err);
// A new movie kept live until DisposeMovie.
MovieRecord* adoptMovie(std::unique_ptr<MovieRecord> movie);
MediaRecord* newMediaOf(TrackRecord* track, OSType type, int32_t scale);
// Index of the sample holding a media time, or -1.
int32_t sampleIndexAt(const MediaRecord& media, int32_t time);
// Adds a description (native order) unless the last one is the same.
int32_t descriptionIndexFor(MediaRecord& media, std::vector<uint8_t> description);

// Movie files (movie_file.cpp).
OSErr writeMovieFile(const MovieRecord& movie, const std::string& path);
OSErr readMovieFile(const std::string& path, std::unique_ptr<MovieRecord>& movie);
// The same from the file's bytes.
OSErr parseMovieFile(std::span<const uint8_t> file, std::unique_ptr<MovieRecord>& movie);

}  // namespace host
}  // namespace velumar
