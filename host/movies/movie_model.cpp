// Movies, tracks, edits, media and samples.
#include "host/movies/movie_model.h"
#include "host/movies/text_media.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "host/operations.h"

namespace velumar {

// Keeps movies in memory and answers the host's calls on them: building tracks and media,
// appending and reading samples, arranging edits and searching for sample times. Movies enter a
// shared set of live pointers through adoptMovie and leave it in DisposeMovie, and the calls check
// their movie, track or media against that set before working on it. Track times and edit
// durations count in the movie's scale, sample times in the media's scale, so values pass through
// rescaleTime whenever they cross between the two. The searches are binary, so edits must stay
// ordered by trackStart and samples by time. A track needs a media before segments can be
// inserted, and samples are accepted only between StartMediaEdits and FinishMediaEdits.
int32_t MovieRecord::duration() const {
  int32_t d = 0;
  for (const auto& t : tracks) d = std::max(d, t->duration());
  return d;
}

namespace host {
namespace {

// Holds the addresses of movies handed out by adoptMovie. A movie pointer is looked up here by
// value, so isLiveMovie can turn down an unknown pointer without reading through it.
std::unordered_set<const MovieRecord*>& liveMovies() {
  static std::unordered_set<const MovieRecord*> movies;
  return movies;
}
// Kept per thread, so a failure on one thread does not show in LastMovieError on another. It
// serves the calls that return a pointer and have no OSErr of their own, such as CreateMovieTrack.
thread_local OSErr lastError = 0;

// The product is taken in 64 bits before dividing, and the division drops the fraction: 50 units
// at 600 become 50 * 1000 / 600 = 83 at 1000. Results outside the 32-bit range are clamped to its
// ends, and a scale that is not positive gives 0 instead of a division by zero.
int32_t rescaleTime(int64_t value, int32_t from, int32_t to) {
  if (from <= 0 || to <= 0) return 0;
  const int64_t v = from == to ? value : value * to / from;
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Media time just past what the edit shows. The edit's duration is in movie units and must be
// converted before it is added to mediaTime.
int32_t mediaEndOf(const EditEntry& e, const TrackRecord& t) {
  return e.mediaTime + rescaleTime(e.duration, t.movie->scale, t.media->scale);
}

// Track start and duration of sample k seen through edit e.
std::pair<int32_t, int32_t> pointOf(const TrackRecord& t, const EditEntry& e, std::size_t k) {
  const SampleEntry& s = t.media->samples[k];
  const int32_t mediaEnd = mediaEndOf(e, t);
  // The sample is cut to the part the edit shows before it is mapped to track time. With both
  // scales at 600, an edit at track 300 lasting 600 from media time 500 and a sample at 400
  // lasting 200 give from = 500 and to = 600, hence start 300 and duration 100.
  const int32_t from = std::max(s.time, e.mediaTime);
  const int32_t to = std::min(s.time + s.duration, mediaEnd);
  const int32_t start = e.trackStart + rescaleTime(from - e.mediaTime, t.media->scale, t.movie->scale);
  // Rounding between scales could carry the end past the edit, so it is held to the edit's own
  // end.
  const int32_t end = std::min(e.trackStart + e.duration,
                               e.trackStart + rescaleTime(to - e.mediaTime, t.media->scale, t.movie->scale));
  return {start, end - start};
}

// Samples of the media that an edit shows: [first, last).
std::pair<std::size_t, std::size_t> samplesOf(const TrackRecord& t, const EditEntry& e) {
  const auto& samples = t.media->samples;
  // With samples at 0, 200 and 400 lasting 200 each, an edit showing media 250 to 400 gives [1,
  // 2): sample 1 is the first to end after 250, and sample 2 is the first to start at or after
  // 400.
  const int32_t mediaEnd = mediaEndOf(e, t);
  auto first = std::upper_bound(samples.begin(), samples.end(), e.mediaTime,
                                [](int32_t time, const SampleEntry& s) { return time < s.time + s.duration; });
  auto last = std::lower_bound(samples.begin(), samples.end(), mediaEnd,
                               [](const SampleEntry& s, int32_t time) { return s.time < time; });
  // When the edit shows no sample, last could fall before first; taking the larger makes the range
  // empty instead of reversed.
  return {static_cast<std::size_t>(first - samples.begin()), static_cast<std::size_t>(std::max(first, last) - samples.begin())};
}

// A point of interest in track time: where it starts and how long it lasts, both in movie units.
struct Moment {
  int32_t start;
  int32_t duration;
};

// Every point of interest of one edit, in order, through a callback that
// says when to stop.
template <class F>
bool visitEdit(const TrackRecord& t, const EditEntry& e, bool forward, F&& f) {
  // An empty edit, or one on a track without media, has no samples to walk, so the whole edit
  // counts as a single point.
  if (e.mediaTime < 0 || !t.media) return f(Moment{e.trackStart, e.duration});
  auto [first, last] = samplesOf(t, e);
  if (forward) {
    for (std::size_t k = first; k < last; ++k) {
      auto [s, d] = pointOf(t, e, k);
      if (f(Moment{s, d})) return true;
    }
  } else {
    // The index is tested before it is decremented, so an empty range runs zero times and the
    // unsigned k never wraps below first.
    for (std::size_t k = last; k-- > first;) {
      auto [s, d] = pointOf(t, e, k);
      if (f(Moment{s, d})) return true;
    }
  }
  return false;
}

}  // namespace

bool isLiveMovie(const MovieRecord* movie) { return movie && liveMovies().count(movie); }
// A track counts as live when its movie is in the live set and still lists it. The list is
// searched by address, so the cost grows with the number of tracks.
bool isLiveTrack(const TrackRecord* track) {
  if (!track || !isLiveMovie(track->movie)) return false;
  for (const auto& t : track->movie->tracks)
    if (t.get() == track) return true;
  return false;
}
// The media must also be the one its track owns now; a matching back pointer alone is not enough.
bool isLiveMedia(const MediaRecord* media) { return media && isLiveTrack(media->track) && media->track->media.get() == media; }
void setMovieError(OSErr err) { lastError = err; }

// Ownership passes from the unique_ptr to the live set's raw pointer, so from here on DisposeMovie
// is what frees the movie.
MovieRecord* adoptMovie(std::unique_ptr<MovieRecord> movie) {
  MovieRecord* m = movie.release();
  liveMovies().insert(m);
  return m;
}

// Replaces whatever media the track holds, so CreateTrackMedia turns down a track that already has
// one. The back pointer to the track is required: isLiveMedia and the scale conversions reach the
// track and movie through it.
MediaRecord* newMediaOf(TrackRecord* track, OSType type, int32_t scale) {
  track->media = std::make_unique<MediaRecord>();
  track->media->track = track;
  track->media->type = type;
  track->media->scale = scale;
  return track->media.get();
}

// Finds the first sample starting after the time and steps back one. With samples at 0 and 100
// lasting 100 each, time 150 gives index 1 and time 200 gives -1, since the end is exclusive. A
// sample of duration 0 is treated as lasting one unit so that its own start time still finds it.
int32_t sampleIndexAt(const MediaRecord& media, int32_t time) {
  const auto& samples = media.samples;
  auto it = std::upper_bound(samples.begin(), samples.end(), time,
                             [](int32_t t, const SampleEntry& s) { return t < s.time; });
  if (it == samples.begin()) return -1;
  --it;
  if (time >= it->time + std::max(it->duration, 1)) return -1;
  return static_cast<int32_t>(it - samples.begin());
}

// Only the last description is compared, so adding A, B, A stores three entries and returns 1, 2,
// 3. The result is 1-based, which leaves 0 free to mean no description.
int32_t descriptionIndexFor(MediaRecord& media, std::vector<uint8_t> description) {
  if (!media.descriptions.empty() && media.descriptions.back() == description)
    return static_cast<int32_t>(media.descriptions.size());
  media.descriptions.push_back(std::move(description));
  return static_cast<int32_t>(media.descriptions.size());
}



}  // namespace host

namespace hostops {
using namespace host;

OSErr NewMovie(MovieRecord** movie) {
  if (!movie) return kParamError;
  *movie = adoptMovie(std::make_unique<MovieRecord>());
  return kNoError;
}

// Handlers are closed first, while the media they point to still exist. Deleting the movie then
// frees its tracks, edits and media, so pointers to those must not be used afterwards. A null or
// unknown movie is ignored.
void DisposeMovie(MovieRecord* movie) {
  if (!isLiveMovie(movie)) return;
  for (auto& t : movie->tracks)
    if (t->media) closeMediaHandler(*t->media);
  liveMovies().erase(movie);
  delete movie;
}

OSErr LastMovieError() { return lastError; }

int32_t MovieTimeScale(MovieRecord* movie) { return isLiveMovie(movie) ? movie->scale : 0; }

// A positive scale is required because rescaleTime returns 0 for any other, which would turn each
// inserted segment into nothing.
OSErr SetMovieTimeScale(MovieRecord* movie, int32_t scale) {
  if (!isLiveMovie(movie) || scale <= 0) return kParamError;
  movie->scale = scale;
  return kNoError;
}

int32_t MovieDuration(MovieRecord* movie) { return isLiveMovie(movie) ? movie->duration() : 0; }

OSErr ReadMovieBox(MovieRecord* movie, Rect* box) {
  if (!isLiveMovie(movie) || !box) return kParamError;
  *box = movie->box;
  return kNoError;
}

OSErr WriteMovieBox(MovieRecord* movie, const Rect* box) {
  if (!isLiveMovie(movie) || !box) return kParamError;
  movie->box = *box;
  return kNoError;
}

int32_t CountMovieTracks(MovieRecord* movie) { return isLiveMovie(movie) ? static_cast<int32_t>(movie->tracks.size()) : 0; }

// Indexes start at 1, so index 1 is tracks[0]. Removing a track moves the later ones down by one;
// the track's id is the number that stays the same.
TrackRecord* MovieTrackAt(MovieRecord* movie, int32_t index) {
  if (!isLiveMovie(movie) || index < 1 || index > static_cast<int32_t>(movie->tracks.size())) return nullptr;
  return movie->tracks[static_cast<std::size_t>(index - 1)].get();
}

// The index counts matching tracks only, starting at 1. In a movie with text, sound and text
// tracks, index 2 of the text type is the third track. Tracks without media, and disabled ones
// under kEnabledTracksOnly, are passed over without being counted, and an index below 1 finds
// nothing.
TrackRecord* FindMovieTrackOfType(MovieRecord* movie, int32_t index, OSType type, int32_t flags) {
  if (!isLiveMovie(movie)) return nullptr;
  int32_t seen = 0;
  for (const auto& t : movie->tracks) {
    if ((flags & kEnabledTracksOnly) && !t->enabled) continue;
    if (!t->media || t->media->type != type) continue;
    if (++seen == index) return t.get();
  }
  return nullptr;
}

OSErr SaveMovieFile(MovieRecord* movie, const char* path) {
  if (!isLiveMovie(movie) || !path) return kParamError;
  return writeMovieFile(*movie, path);
}

OSErr OpenMovieFile(const char* path, MovieRecord** movie) {
  if (!path || !movie) return kParamError;
  *movie = nullptr;
  // The movie stays in a local owner until reading succeeds, so a failed read frees any partial
  // result, leaves the caller's pointer null and never reaches the live set.
  std::unique_ptr<MovieRecord> m;
  if (OSErr err = readMovieFile(path, m)) return err;
  *movie = adoptMovie(std::move(m));
  return kNoError;
}

TrackRecord* CreateMovieTrack(MovieRecord* movie, Fixed width, Fixed height, int16_t volume) {
  if (!isLiveMovie(movie) || width < 0 || height < 0) {
    setMovieError(kParamError);
    return nullptr;
  }
  auto track = std::make_unique<TrackRecord>();
  track->movie = movie;
  // Ids come from a counter that only goes up, so removing a track does not free its id for the
  // next one made here.
  track->id = movie->nextTrackId++;
  track->width = width;
  track->height = height;
  track->volume = volume;
  movie->tracks.push_back(std::move(track));
  setMovieError(kNoError);
  // The local pointer was emptied by the move, so the new track is fetched from the list. The list
  // holds unique_ptrs, so the returned address survives later growth of the vector.
  return movie->tracks.back().get();
}

// The handler is closed before the erase destroys the track with its media and edits. The search
// cannot miss, because isLiveTrack has just found the track in the same list.
OSErr RemoveMovieTrack(TrackRecord* track) {
  if (!isLiveTrack(track)) return kParamError;
  auto& tracks = track->movie->tracks;
  if (track->media) closeMediaHandler(*track->media);
  tracks.erase(std::find_if(tracks.begin(), tracks.end(), [track](const auto& t) { return t.get() == track; }));
  return kNoError;
}

MovieRecord* MovieOfTrack(TrackRecord* track) { return isLiveTrack(track) ? track->movie : nullptr; }

// Either output may be null when the caller wants only one of the two sizes.
OSErr ReadTrackSize(TrackRecord* track, Fixed* width, Fixed* height) {
  if (!isLiveTrack(track)) return kParamError;
  if (width) *width = track->width;
  if (height) *height = track->height;
  return kNoError;
}

OSErr WriteTrackSize(TrackRecord* track, Fixed width, Fixed height) {
  if (!isLiveTrack(track) || width < 0 || height < 0) return kParamError;
  track->width = width;
  track->height = height;
  return kNoError;
}

bool TrackEnabled(TrackRecord* track) { return isLiveTrack(track) && track->enabled; }

OSErr SetTrackEnabled(TrackRecord* track, bool enabled) {
  if (!isLiveTrack(track)) return kParamError;
  track->enabled = enabled;
  return kNoError;
}

int32_t TrackDuration(TrackRecord* track) { return isLiveTrack(track) ? track->duration() : 0; }

MediaRecord* TrackMedia(TrackRecord* track) { return isLiveTrack(track) ? track->media.get() : nullptr; }

// Looks up the last edit starting at or before the time. It gives -1 before the first edit, at or
// past the end of the edit found, and inside an empty edit. With a movie scale of 600 and a media
// scale of 1200, an edit at 100 lasting 200 from media time 50 maps track time 150 to 50 + 100 =
// 150.
int32_t MapTrackTimeToMedia(int32_t time, TrackRecord* track) {
  if (!isLiveTrack(track) || !track->media) return -1;
  auto it = std::upper_bound(track->edits.begin(), track->edits.end(), time,
                             [](int32_t t, const EditEntry& e) { return t < e.trackStart; });
  if (it == track->edits.begin()) return -1;
  --it;
  if (time >= it->trackStart + it->duration || it->mediaTime < 0) return -1;
  return it->mediaTime + rescaleTime(time - it->trackStart, track->movie->scale, track->media->scale);
}

// The segment pushes later material back instead of covering it. A negative mediaTime is refused
// because that value marks an empty edit.
OSErr InsertMediaSegment(TrackRecord* track, int32_t trackTime, int32_t mediaTime, int32_t mediaDuration, Fixed rate) {
  if (!isLiveTrack(track) || !track->media || trackTime < 0 || mediaTime < 0 || mediaDuration < 0) return kParamError;
  const int32_t duration = rescaleTime(mediaDuration, track->media->scale, track->movie->scale);
  // A segment too short for one movie unit rounds to 0. It is reported as success and adds no
  // edit, since a zero-length edit would share its trackStart with the next one.
  if (duration <= 0) return kNoError;
  auto& edits = track->edits;
  const int32_t end = track->duration();
  // Inserting past the end first fills the gap with an empty edit, so edits stay contiguous and
  // the new one can simply be appended.
  if (trackTime > end) edits.push_back({end, trackTime - end, -1, kNormalRate});
  // Split the edit that holds the insertion time.
  std::size_t at = edits.size();
  for (std::size_t i = 0; i < edits.size(); ++i) {
    EditEntry& e = edits[i];
    if (trackTime <= e.trackStart) {
      at = i;
      break;
    }
    if (trackTime < e.trackStart + e.duration) {
      // The tail is copied before the head is shortened, then starts later in the media by the
      // head's length. With equal scales, inserting 100 units at 200 into one edit of [0, 600)
      // from media time 0 leaves [0, 200), the new [200, 300) and a tail at [300, 700) showing
      // media from 200.
      EditEntry tail = e;
      const int32_t head = trackTime - e.trackStart;
      e.duration = head;
      tail.trackStart = trackTime;
      tail.duration -= head;
      if (tail.mediaTime >= 0) tail.mediaTime += rescaleTime(head, track->movie->scale, track->media->scale);
      // The insert may move the vector's storage, so the reference e must not be used after it;
      // only the index i is.
      edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(i + 1), tail);
      at = i + 1;
      break;
    }
  }
  // Everything from the insertion point on moves later before the new edit goes in, which keeps
  // the list ordered by trackStart and keeps the new edit itself from being shifted.
  for (std::size_t i = at; i < edits.size(); ++i) edits[i].trackStart += duration;
  edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(at), EditEntry{trackTime, duration, mediaTime, rate});
  return kNoError;
}

// Removes the range and closes the gap by building a new edit list in order. One edit can leave
// both a head and a tail: with equal scales, cutting 100 units at 200 from an edit of [0, 600)
// that starts at media 0 keeps [0, 200) and adds [200, 500) showing media from 300. With a
// duration of 0, an edit around the start is split in two but shows the same media.
OSErr DeleteTrackRange(TrackRecord* track, int32_t start, int32_t duration) {
  if (!isLiveTrack(track) || start < 0 || duration < 0) return kParamError;
  const int32_t end = start + duration;
  std::vector<EditEntry> kept;
  for (const EditEntry& e : track->edits) {
    const int32_t eEnd = e.trackStart + e.duration;
    if (eEnd <= start || e.trackStart >= end) {
      EditEntry moved = e;
      if (e.trackStart >= end) moved.trackStart -= duration;
      kept.push_back(moved);
      continue;
    }
    if (e.trackStart < start) {
      EditEntry head = e;
      head.duration = start - e.trackStart;
      kept.push_back(head);
    }
    if (eEnd > end) {
      EditEntry tail = e;
      const int32_t cut = end - e.trackStart;
      tail.trackStart = start;
      tail.duration = eEnd - end;
      if (tail.mediaTime >= 0 && track->media)
        tail.mediaTime += rescaleTime(cut, track->movie->scale, track->media->scale);
      kept.push_back(tail);
    }
  }
  track->edits = std::move(kept);
  return kNoError;
}

// Asks whether an edit that is not empty overlaps the half-open range, so an edit ending exactly
// at start does not count. A duration of 0 or less is tested as one unit. The second parameter is
// ignored.
bool TrackRangeInUse(TrackRecord* track, int32_t, int32_t start, int32_t duration) {
  if (!isLiveTrack(track)) return false;
  for (const EditEntry& e : track->edits)
    if (e.mediaTime >= 0 && e.trackStart < start + std::max(duration, 1) && e.trackStart + e.duration > start) return true;
  return false;
}

// Searches forward for a rate of zero or more and backward for a negative one. Finding nothing is
// not an error: next stays -1 and duration 0, as they also do without kNextMediaSample. With one
// edit over samples at 0, 200 and 400, going forward from 200 gives 400, or 200 itself under
// kEdgeIncluded.
OSErr NextTrackTimeOfInterest(TrackRecord* track, int16_t flags, int32_t time, Fixed rate, int32_t* next, int32_t* duration) {
  if (!isLiveTrack(track)) return kParamError;
  if (next) *next = -1;
  if (duration) *duration = 0;
  if (!(flags & kNextMediaSample)) return kNoError;
  const bool forward = rate >= 0;
  const bool edge = flags & kEdgeIncluded;
  auto qualifies = [&](int32_t s) { return forward ? (s > time || (edge && s == time)) : (s < time || (edge && s == time)); };
  auto take = [&](Moment p) {
    if (!qualifies(p.start)) return false;
    if (next) *next = p.start;
    if (duration) *duration = p.duration;
    return true;
  };
  auto& edits = track->edits;
  if (forward) {
    // From the edit that holds the time on; within it, from the sample there.
    for (const EditEntry& e : edits) {
      if (e.trackStart + e.duration <= time) continue;
      if (e.mediaTime >= 0 && track->media && e.trackStart <= time) {
        auto [first, last] = samplesOf(*track, e);
        const int32_t mt = MapTrackTimeToMedia(time, track);
        const int32_t k = sampleIndexAt(*track->media, mt);
        // Samples before the one holding the time cannot qualify, so the walk starts there; that
        // sample itself counts only when its start equals the time under kEdgeIncluded. If no
        // sample holds the time, the walk starts at the edit's first one.
        for (std::size_t i = k < 0 ? first : std::max<std::size_t>(first, static_cast<std::size_t>(k)); i < last; ++i) {
          auto [s, d] = pointOf(*track, e, i);
          if (take(Moment{s, d})) return kNoError;
        }
        continue;
      }
      if (visitEdit(*track, e, true, take)) return kNoError;
    }
  } else {
    for (std::size_t i = edits.size(); i-- > 0;) {
      const EditEntry& e = edits[i];
      if (e.trackStart > time) continue;
      if (e.mediaTime >= 0 && track->media && time < e.trackStart + e.duration) {
        auto [first, last] = samplesOf(*track, e);
        const int32_t k = sampleIndexAt(*track->media, MapTrackTimeToMedia(time, track));
        // The upper limit is one past the sample holding the time, because the loop decrements
        // before use. Without such a sample, the edit is walked from its last one.
        for (std::size_t j = std::min<std::size_t>(last, k < 0 ? last : static_cast<std::size_t>(k) + 1); j-- > first;) {
          auto [s, d] = pointOf(*track, e, j);
          if (take(Moment{s, d})) return kNoError;
        }
        continue;
      }
      if (visitEdit(*track, e, false, take)) return kNoError;
    }
  }
  return kNoError;
}

// A track takes one media only, so a second call fails. The Handle and the last OSType are
// ignored. On failure the result is null and the reason is left for LastMovieError.
MediaRecord* CreateTrackMedia(TrackRecord* track, OSType type, int32_t scale, Handle, OSType) {
  if (!isLiveTrack(track) || scale <= 0 || track->media) {
    setMovieError(kParamError);
    return nullptr;
  }
  setMovieError(kNoError);
  return newMediaOf(track, type, scale);
}

OSType MediaTypeOf(MediaRecord* media) { return isLiveMedia(media) ? media->type : 0; }
int32_t MediaTimeScale(MediaRecord* media) { return isLiveMedia(media) ? media->scale : 0; }
int32_t MediaDuration(MediaRecord* media) { return isLiveMedia(media) ? media->duration() : 0; }
int16_t MediaLanguage(MediaRecord* media) { return isLiveMedia(media) ? media->language : 0; }
int32_t MediaSampleCount(MediaRecord* media) { return isLiveMedia(media) ? static_cast<int32_t>(media->samples.size()) : 0; }

OSErr SetMediaLanguageCode(MediaRecord* media, int16_t language) {
  if (!isLiveMedia(media)) return kParamError;
  media->language = language;
  return kNoError;
}

// Sets the flag that AppendMediaSample requires. It is a plain flag and not a count, so a single
// FinishMediaEdits ends editing however many times it was started.
OSErr StartMediaEdits(MediaRecord* media) {
  if (!isLiveMedia(media)) return kParamError;
  media->editing = true;
  return kNoError;
}

OSErr FinishMediaEdits(MediaRecord* media) {
  if (!isLiveMedia(media)) return kParamError;
  media->editing = false;
  return kNoError;
}

// Appends count samples of equal size and duration that share one description, taking their bytes
// back to back from offset. The bytes are copied into the media, so the caller keeps both handles.
OSErr AppendMediaSample(MediaRecord* media, Handle data, int32_t offset, int32_t size, int32_t duration, Handle description,
                        int32_t count, int16_t flags, int32_t* sampleTime) {
  if (!isLiveMedia(media) || !data || !*data || offset < 0 || size < 0 || duration <= 0 || count < 1) return kParamError;
  if (!media->editing) return kParamError;
  const int64_t available = HandleByteCount(data);
  // Worked out in 64 bits, because size times count can exceed 32 bits and a wrapped total could
  // pass the check.
  if (int64_t{offset} + int64_t{size} * count > available) return kParamError;
  // Without a description the samples take the media's latest one, whose 1-based index equals the
  // number of descriptions.
  int32_t index = static_cast<int32_t>(media->descriptions.size());
  if (description && *description) {
    index = descriptionIndexFor(*media, std::vector<uint8_t>(*description, *description + HandleByteCount(description)));
  }
  if (index == 0) return kParamError;  // the first sample needs a description
  if (int64_t{media->duration()} + int64_t{duration} * count > std::numeric_limits<int32_t>::max()) return kParamError;
  // Taken before the loop, since every sample added moves the media's end. Appending three samples
  // of 100 to a media ending at 400 reports 400 and places them at 400, 500 and 600.
  if (sampleTime) *sampleTime = media->duration();
  for (int32_t i = 0; i < count; ++i) {
    SampleEntry s;
    const uint8_t* from = *data + offset + static_cast<int64_t>(i) * size;
    // The offset is the size of bytes before this sample's data is added, so it must be read
    // before the insert. In the same way, s.time must be read before the sample is pushed.
    s.offset = media->bytes.size();
    s.size = static_cast<uint32_t>(size);
    media->bytes.insert(media->bytes.end(), from, from + size);
    s.duration = duration;
    s.description = index;
    s.sync = !(flags & kNotSyncSample);
    s.time = media->duration();
    media->samples.push_back(std::move(s));
  }
  return kNoError;
}

// The time may fall anywhere inside a sample; sampleTime reports where that sample really starts.
// Each output may be null, and *data is read only after the resize. If the second resize fails,
// data already holds the sample.
OSErr ReadMediaSample(MediaRecord* media, int32_t time, Handle data, Handle description, int32_t* sampleTime,
                      int32_t* duration, int16_t* flags) {
  if (!isLiveMedia(media)) return kParamError;
  const int32_t k = sampleIndexAt(*media, time);
  if (k < 0) return kNoSampleAtTimeError;
  const SampleEntry& s = media->samples[static_cast<std::size_t>(k)];
  if (data) {
    const auto bytes = media->dataOf(s);
    if (OSErr err = ResizeHandle(data, static_cast<int64_t>(bytes.size()))) return err;
    std::copy(bytes.begin(), bytes.end(), *data);
  }
  if (description) {
    const auto& d = media->descriptions[static_cast<std::size_t>(s.description - 1)];
    if (OSErr err = ResizeHandle(description, static_cast<int64_t>(d.size()))) return err;
    std::copy(d.begin(), d.end(), *description);
  }
  if (sampleTime) *sampleTime = s.time;
  if (duration) *duration = s.duration;
  if (flags) *flags = s.sync ? 0 : kNotSyncSample;
  return kNoError;
}

// The description is overwritten in place, so indexes do not change and all samples using this one
// take the new content.
OSErr ReplaceSampleDescription(MediaRecord* media, int32_t index, Handle description) {
  if (!isLiveMedia(media) || !description || !*description || index < 1 ||
      index > static_cast<int32_t>(media->descriptions.size()))
    return kParamError;
  media->descriptions[static_cast<std::size_t>(index - 1)].assign(*description, *description + HandleByteCount(description));
  return kNoError;
}

// Works in media time on the samples alone and ignores edits. When kNextSyncSample is set, samples
// that are not sync are passed over: with sync samples at 0 and 200 and a plain one at 100, going
// forward from 50 gives 200 and backward from 150 gives 0.
OSErr NextMediaTimeOfInterest(MediaRecord* media, int16_t flags, int32_t time, Fixed rate, int32_t* next, int32_t* duration) {
  if (!isLiveMedia(media)) return kParamError;
  if (next) *next = -1;
  if (duration) *duration = 0;
  const bool syncOnly = flags & kNextSyncSample;
  if (!syncOnly && !(flags & kNextMediaSample)) return kNoError;
  const bool edge = flags & kEdgeIncluded;
  const auto& samples = media->samples;
  const int32_t k = sampleIndexAt(*media, time);
  auto found = [&](std::size_t i) {
    if (next) *next = samples[i].time;
    if (duration) *duration = samples[i].duration;
    return kNoError;
  };
  if (rate >= 0) {
    // If no sample holds the time, the search starts at the first one after it. That is index 0
    // before the first sample and samples.size() past the last, where the loop finds nothing.
    std::size_t i = k < 0 ? static_cast<std::size_t>(std::upper_bound(samples.begin(), samples.end(), time,
                                                                        [](int32_t t, const SampleEntry& s) { return t < s.time; }) -
                                                       samples.begin())
                          : static_cast<std::size_t>(k);
    for (; i < samples.size(); ++i) {
      const SampleEntry& s = samples[i];
      if ((s.time > time || (edge && s.time == time)) && (!syncOnly || s.sync)) return found(i);
    }
  } else {
    // The start is one past the first candidate, because the loop decrements before it reads.
    std::size_t i = k < 0 ? static_cast<std::size_t>(std::upper_bound(samples.begin(), samples.end(), time,
                                                                        [](int32_t t, const SampleEntry& s) { return t < s.time; }) -
                                                       samples.begin())
                          : static_cast<std::size_t>(k) + 1;
    while (i-- > 0) {
      const SampleEntry& s = samples[i];
      if ((s.time < time || (edge && s.time == time)) && (!syncOnly || s.sync)) return found(i);
    }
  }
  return kNoError;
}

int32_t RescaleTime(int32_t value, int32_t from, int32_t to) { return rescaleTime(value, from, to); }

}  // namespace hostops
}  // namespace velumar

namespace velumar::hostops {

// Returns 0 when the media is not live or has no sample at the time; a description index is
// 1-based, so 0 cannot be mistaken for one.
int32_t MediaSampleDescriptionIndex(MediaRecord* media, int32_t time) {
  if (!host::isLiveMedia(media)) return 0;
  const int32_t k = host::sampleIndexAt(*media, time);
  return k < 0 ? 0 : media->samples[static_cast<std::size_t>(k)].description;
}

}  // namespace velumar::hostops
