// velumar movie import|export: text into a movie's text track and out of it,
// through the movie importers ('eat ') and exporters ('spit') the host
// registered; and the movie part of velumar info.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/partial_output.h"
#include "cli/session.h"
#include "host/dialogs/dialog_control.h"
#include "velumar/movies.h"

namespace velumar::cli {
namespace {

namespace fs = std::filesystem;

// Moves text into and out of a movie's text track by calling movie importer and exporter
// components, and describes a movie's tracks as text or JSON. runMovie hands the arguments after
// the verb to runImport or runExport. Both parse their options, start the host, choose a component
// by file extension, and then apply settings in a fixed order: settings file, single options,
// dialog, save. The conversion comes last, so the saved settings are taken after every change the
// command makes. isMovieFile and describeMovie stand apart from that path and call no component
// here.
constexpr OSType kMovieImporterType = fourcc("eat ");
constexpr OSType kMovieExporterType = fourcc("spit");

namespace importer_selectors {
// Importers and exporters number their calls separately, hence the two namespaces: kDialog is 11
// here but 0x86 for an exporter, and the two settings selectors differ as well. A selector must go
// only to a component of its own kind.
constexpr int16_t kImportFile = 2;
constexpr int16_t kSetSampleDuration = 3;
constexpr int16_t kSetDimensions = 6;
constexpr int16_t kDialog = 11;
constexpr int16_t kMimeList = 18;
constexpr int16_t kGetSettings = 20;
constexpr int16_t kSetSettings = 21;
}  // namespace importer_selectors
namespace exporter_selectors {
constexpr int16_t kToFile = 0x81;
constexpr int16_t kDialog = 0x86;
constexpr int16_t kValidate = 0x8B;
constexpr int16_t kGetSettings = 0x8C;
constexpr int16_t kSetSettings = 0x8D;
constexpr int16_t kExtension = 0x8E;
constexpr int16_t kSetFraction = 0x102;
constexpr int16_t kSetValue = 0x104;
}  // namespace exporter_selectors

// Returns the part after the last dot, in lower case and without the dot: Clip.TXT gives txt,
// a.tar.gz gives gz, and a name with no dot gives an empty string. The cast to unsigned char
// matters because tolower is undefined for negative char values.
std::string lowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Returns nullopt only when the file cannot be opened; an empty file gives an empty vector, so
// callers must test the optional and not the size.
std::optional<std::vector<uint8_t>> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Writes the handle's bytes to a partial file that takes the place of path only at commit, so an
// early return leaves an existing regular file as it was. The handle remains the caller's, and why
// is filled in by whichever step fails.
bool writeBytes(const std::string& path, Handle h, std::string* why) {
  PartialOutput partial;
  if (!partial.reserve(path, why)) return false;
  {
    // The stream lives in its own block so that its destructor flushes and closes it before commit
    // puts the file in place.
    std::ofstream out(partial.path(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(*h), static_cast<std::streamsize>(hostapi::HandleByteCount(h)));
    if (!out) {
      *why = describeError(kIOError);
      return false;
    }
  }
  return partial.commit(path, why);
}

// The extensions a movie importer's MIME list names.
std::vector<std::string> importerExtensions(ComponentInstance importer) {
  std::vector<std::string> out;
  Handle list = nullptr;
  if (host::callComponent(importer, importer_selectors::kMimeList, &list) != 0 || !list) return out;
  // Wrapped before anything else can return, since the importer made this list for the caller.
  const OwnedHandle owned(list);
  const int16_t count = hostapi::CountChildAtoms(list, 0, fourcc("ext "));
  // Child atoms are counted from 1, so the loop includes count itself.
  for (int16_t i = 1; i <= count; ++i) {
    const int32_t atom = hostapi::ChildAtomByIndex(list, 0, fourcc("ext "), i, nullptr);
    char text[256] = {};
    int32_t copied = 0;
    // At most 255 bytes are asked for, one less than the buffer holds. An atom that cannot be
    // copied is passed over and the rest are still read.
    if (hostapi::CopyAtomDataOut(list, atom, 255, text, &copied) != kNoError) continue;
    std::string ext(text, static_cast<std::size_t>(std::clamp(copied, 0, 255)));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t start = 0;
    // Splits one atom's text at its commas and drops leading spaces: "TXT, SRT" was lowered to
    // "txt, srt" above and yields txt and srt. Empty pieces, as from a trailing comma, are not
    // added.
    while (start <= ext.size()) {
      const std::size_t comma = ext.find(',', start);
      std::string one = ext.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      one.erase(0, one.find_first_not_of(' '));
      if (!one.empty()) out.push_back(one);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

// The movie importer whose MIME list names the file's extension.
Instance openMovieImporter(const std::string& path, std::string* name) {
  // A path without an extension gives an empty string here, which matches no importer because
  // importerExtensions leaves empty pieces out.
  const std::string ext = lowerExtension(path);
  for (const host::ComponentInfo& c : host::registeredComponents()) {
    if (c.description.type != kMovieImporterType) continue;
    // Each candidate has to be opened to be asked for its list. One that does not match is
    // released at the end of its turn, and the first match in registration order as listed by the
    // host wins.
    Instance importer(host::openInstance(c.id));
    if (!importer) continue;
    for (const std::string& e : importerExtensions(*importer)) {
      if (e == ext) {
        *name = c.name;
        return importer;
      }
    }
  }
  return Instance();
}

// The movie exporter whose file-name extension is OUT's.
Instance openMovieExporter(const std::string& path, std::string* name) {
  std::string ext = lowerExtension(path);
  for (const host::ComponentInfo& c : host::registeredComponents()) {
    if (c.description.type != kMovieExporterType) continue;
    Instance exporter(host::openInstance(c.id));
    if (!exporter) continue;
    OSType type = 0;
    // An exporter that cannot name its extension is skipped and the search goes on.
    if (host::callComponent(*exporter, exporter_selectors::kExtension, &type) != 0) continue;
    std::string own;
    // Unpacks the four characters from the high byte down, in lower case and without the padding
    // spaces: 0x54585420, which is 'TXT ', becomes txt and so matches out.TXT and out.txt alike.
    for (int shift = 24; shift >= 0; shift -= 8) {
      const char ch = static_cast<char>((type >> shift) & 0xFF);
      if (ch != ' ') own += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (own == ext) {
      *name = c.name;
      return exporter;
    }
  }
  return Instance();
}

// Accepts a whole decimal number from low to high, both included, and writes out only on success.
// Text left over after the digits is refused, so 12x fails.
bool parseNumber(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  // strtol reports overflow through errno but never clears it, so an old value would make a good
  // number look bad.
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  // The test for empty text is needed: strtol returns 0 for it with end at the terminator, which
  // would pass as a valid 0 wherever low allows that.
  if (errno || !end || *end != '\0' || text.empty() || n < low || n > high) return false;
  *out = n;
  return true;
}

// The options import and export have in common; an unset optional means the option was not given.
struct SettingsOptions {
  std::optional<std::string> settingsFile;
  std::optional<std::string> saveSettings;
  bool dialog = false;
};

// Loads --settings FILE through a component's settings selector.
int applySettingsFile(ComponentInstance component, int16_t selector, const std::string& file, const std::string& name) {
  const auto bytes = readBytes(file);
  if (!bytes) return fail(file, describeError(kFileNotFoundError));
  Handle raw = nullptr;
  if (OSErr err = hostapi::NewHandleFromBytes(bytes->data(), static_cast<int64_t>(bytes->size()), &raw)) return fail(file, err);
  // Holds the handle before the component is called, so the error return and the normal one both
  // go through its destructor.
  const OwnedHandle container(raw);
  if (ComponentResult err = host::callComponent(component, selector, raw)) return fail(file, describeError(err) + " for " + name);
  return 0;
}

int saveSettingsFile(ComponentInstance component, int16_t selector, const std::string& file) {
  Handle raw = nullptr;
  // Success without a handle is treated as a failure too, and is reported as kParamError because
  // there is no error code to show.
  if (ComponentResult err = host::callComponent(component, selector, &raw); err || !raw) return fail(file, describeError(err ? err : kParamError));
  const OwnedHandle container(raw);
  std::string why;
  if (!writeBytes(file, raw, &why)) return fail(file, why);
  return 0;
}

constexpr const char* kImportUsage =
    "usage: velumar movie import [--sample-duration SECONDS] [--width N] [--height N]\n"
    "                            [--settings FILE] [--save-settings FILE] [--dialog] IN OUT.mov\n";
constexpr const char* kExportUsage =
    "usage: velumar movie export [--descriptors] [--relative] [--fraction-base N]\n"
    "                            [--settings FILE] [--save-settings FILE] [--dialog] IN.mov OUT.txt\n";

int runImport(const std::vector<std::string>& args) {
  SettingsOptions s;
  std::optional<long> sampleDuration, width, height;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* what) -> const std::string* {
      // Advances i past the value so that the main loop does not read it as a file or option. The
      // reference a was bound before i moved, so messages still name the option.
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "velumar movie import: %s needs %s\n", a.c_str(), what);
        return nullptr;
      }
      return &args[++i];
    };
    long n = 0;
    if (a == "--help" || a == "-h") {
      std::printf(
          "%s\nImports IN (text, or text in the descriptor format) with the movie importer of\n"
          "its extension into a new movie, saved as OUT.\n\n"
          "  --sample-duration S   seconds each line of an untimed text lasts (default 2)\n"
          "  --width N, --height N the text track's size in pixels (default: from the text)\n"
          "  --settings FILE       importer settings saved with --save-settings\n"
          "  --save-settings FILE  the importer's settings after the options above\n"
          "  --dialog              the importer's settings dialog, on the terminal\n",
          kImportUsage);
      return 0;
    } else if (a == "--sample-duration" || a == "--width" || a == "--height") {
      const std::string* v = value("a number");
      if (!v) return 2;
      // The duration may be 1 to 86400 and a size 0 to 2000; the limit on sizes also keeps the
      // later shift by 16 bits within 32 bits. The comma operator prints the message and then
      // returns 2.
      if (!parseNumber(*v, a == "--sample-duration" ? 1 : 0, a == "--sample-duration" ? 86400 : 2000, &n))
        return std::fprintf(stderr, "velumar movie import: %s takes a number, not '%s'\n", a.c_str(), v->c_str()), 2;
      (a == "--sample-duration" ? sampleDuration : a == "--width" ? width : height) = n;
    } else if (a == "--settings" || a == "--save-settings") {
      const std::string* v = value("a file");
      if (!v) return 2;
      (a == "--settings" ? s.settingsFile : s.saveSettings) = *v;
    } else if (a == "--dialog") {
      s.dialog = true;
    } else if (!a.empty() && a[0] == '-') {
      return std::fprintf(stderr, "velumar movie import: unknown option '%s'\n", a.c_str()), 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return std::fprintf(stderr, "%s", kImportUsage), 2;
  const std::string& in = files[0];
  const std::string& out = files[1];
  // Comes after all option checks, so a usage error or --help ends without starting the host, and
  // before the search through the registered components.
  startHost();
  std::string name;
  Instance importer = openMovieImporter(in, &name);
  if (!importer) return fail(in, "no movie importer takes ." + lowerExtension(in) + " files");
  // Loaded before the single options below, so that those are applied on top of what the file
  // holds.
  if (s.settingsFile)
    if (int status = applySettingsFile(*importer, importer_selectors::kSetSettings, *s.settingsFile, name)) return status;
  // The time scale of 1 makes the value a count of whole seconds.
  if (sampleDuration)
    host::callComponent(*importer, importer_selectors::kSetSampleDuration, static_cast<TimeValue>(*sampleDuration), TimeScale{1});
  // Sizes travel as 16.16 fixed-point numbers: 320 becomes 320 << 16, or 0x01400000. Both go in
  // one call, so a side that was not given is sent as 0.
  if (width || height)
    host::callComponent(*importer, importer_selectors::kSetDimensions, static_cast<Fixed>(width.value_or(0) << 16),
                        static_cast<Fixed>(height.value_or(0) << 16));
  FileSpec spec;
  if (OSErr err = hostapi::FileSpecFromPath(in.c_str(), &spec)) return fail(in, err);
  if (s.dialog) {
    // Terminal dialogs are switched on for this one call and off again before its result is looked
    // at, so neither error return leaves them on.
    host::useTerminalDialogs();
    bool cancelled = false;
    const ComponentResult err = host::callComponent(*importer, importer_selectors::kDialog, &spec, static_cast<Handle>(nullptr), &cancelled);
    host::useDefaultDialogs();
    if (err) return fail(in, describeError(err));
    if (cancelled) return fail(in, "settings dialog cancelled");
  }
  // The settings are saved before the import runs, so this file can exist even when the import
  // then fails.
  if (s.saveSettings)
    if (int status = saveSettingsFile(*importer, importer_selectors::kGetSettings, *s.saveSettings)) return status;
  Movie movie = nullptr;
  if (OSErr err = hostapi::NewMovie(&movie)) return fail(out, err);
  // Disposes the movie on every return from here on. As closer is declared after importer, it is
  // destroyed first, while the importer instance is still open.
  struct MovieCloser {
    Movie m;
    ~MovieCloser() { hostapi::DisposeMovie(m); }
  } closer{movie};
  Track track = nullptr;
  TimeValue added = 0;
  int32_t outFlags = 0;
  // The null track and the zero time and flags are inputs; track, added and outFlags only receive
  // results, and nothing below reads them.
  if (ComponentResult err = host::callComponent(*importer, importer_selectors::kImportFile, static_cast<const FileSpec*>(&spec), movie,
                                                static_cast<Track>(nullptr), &track, TimeValue{0}, &added, int32_t{0}, &outFlags))
    return fail(in, describeError(err));
  // Reached only when the import succeeded, so a failed import does not get as far as writing OUT.
  if (OSErr err = hostapi::SaveMovieFile(movie, out.c_str())) return fail(out, err);
  return 0;
}

int runExport(const std::vector<std::string>& args) {
  SettingsOptions s;
  bool descriptors = false, relative = false;
  std::optional<long> fraction;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "%s\nExports the text track of IN with the movie exporter of OUT's extension.\n\n"
          "  --descriptors       text with descriptors and time stamps (default: text only)\n"
          "  --relative          each time stamp is its sample's duration (with --descriptors)\n"
          "  --fraction-base N   time stamps count fractions of 1/N second (1 to 4999;\n"
          "                      default: the media's time scale)\n"
          "  --settings FILE     exporter settings saved with --save-settings\n"
          "  --save-settings FILE  the exporter's settings after the options above\n"
          "  --dialog            the exporter's settings dialog, on the terminal\n",
          kExportUsage);
      return 0;
    } else if (a == "--descriptors") {
      descriptors = true;
    } else if (a == "--relative") {
      // Relative stamps exist only in descriptor output, so this option turns on both.
      descriptors = relative = true;
    } else if (a == "--fraction-base") {
      long n = 0;
      // A missing value and one out of range share this message. The value is read at i + 1, and i
      // moves only once it has been accepted.
      if (i + 1 >= args.size() || !parseNumber(args[i + 1], 1, 4999, &n))
        return std::fprintf(stderr, "velumar movie export: --fraction-base takes a number from 1 to 4999\n"), 2;
      ++i;
      fraction = n;
    } else if (a == "--settings" || a == "--save-settings") {
      if (i + 1 >= args.size()) return std::fprintf(stderr, "velumar movie export: %s needs a file\n", a.c_str()), 2;
      (a == "--settings" ? s.settingsFile : s.saveSettings) = args[++i];
    } else if (a == "--dialog") {
      s.dialog = true;
    } else if (!a.empty() && a[0] == '-') {
      return std::fprintf(stderr, "velumar movie export: unknown option '%s'\n", a.c_str()), 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return std::fprintf(stderr, "%s", kExportUsage), 2;
  const std::string& in = files[0];
  const std::string& out = files[1];
  startHost();
  std::string name;
  // Chosen by the name the user gave, because the partial file the exporter writes to later has a
  // path without that extension.
  Instance exporter = openMovieExporter(out, &name);
  if (!exporter) return fail(out, "no movie exporter writes ." + lowerExtension(out) + " files");
  Movie movie = nullptr;
  if (OSErr err = hostapi::OpenMovieFile(in.c_str(), &movie)) return fail(in, err);
  struct MovieCloser {
    Movie m;
    ~MovieCloser() { hostapi::DisposeMovie(m); }
  } closer{movie};
  bool valid = false;
  // valid starts out false, so an exporter that does not answer the call counts as having nothing
  // to export. The null track leaves the choice of track open.
  host::callComponent(*exporter, exporter_selectors::kValidate, movie, static_cast<Track>(nullptr), &valid);
  if (!valid) return fail(in, "no track that " + name + " exports");
  if (s.settingsFile)
    if (int status = applySettingsFile(*exporter, exporter_selectors::kSetSettings, *s.settingsFile, name)) return status;
  // Sends 0 for plain text, 1 for descriptors and 2 for relative stamps. With --settings and
  // neither option the call is left out, since sending 0 would override the text format loaded
  // from the file.
  if (descriptors || !s.settingsFile) host::callComponent(*exporter, exporter_selectors::kSetValue, int32_t{descriptors ? (relative ? 2 : 1) : 0});
  if (fraction) host::callComponent(*exporter, exporter_selectors::kSetFraction, static_cast<int32_t>(*fraction));
  if (s.dialog) {
    host::useTerminalDialogs();
    bool cancelled = false;
    const ComponentResult err = host::callComponent(*exporter, exporter_selectors::kDialog, movie, static_cast<Track>(nullptr),
                                                    TimeValue{0}, hostapi::MovieDuration(movie), &cancelled);
    host::useDefaultDialogs();
    if (err) return fail(out, describeError(err));
    if (cancelled) return fail(out, "settings dialog cancelled");
  }
  if (s.saveSettings)
    if (int status = saveSettingsFile(*exporter, exporter_selectors::kGetSettings, *s.saveSettings)) return status;
  PartialOutput partial;
  std::string why;
  // The exporter writes to a partial file, and OUT is replaced only by the commit below. If the
  // export fails, an existing regular OUT keeps its content.
  if (!partial.reserve(out, &why)) return fail(out, why);
  FileSpec spec;
  if (OSErr err = hostapi::FileSpecFromPath(partial.path().c_str(), &spec)) return fail(out, err);
  // Time 0 with the movie's whole duration exports everything, in the movie's own time scale.
  if (ComponentResult err = host::callComponent(*exporter, exporter_selectors::kToFile, static_cast<const FileSpec*>(&spec), movie,
                                                static_cast<Track>(nullptr), TimeValue{0}, hostapi::MovieDuration(movie)))
    return fail(in, describeError(err));
  if (!partial.commit(out, &why)) return fail(out, why);
  return 0;
}

// Spells a four-character code from the high byte down, so 0x74657874 gives text. Unlike the
// exporter search, it keeps spaces and letter case.
std::string fourccText(OSType t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((t >> shift) & 0xFF);
  return s;
}

}  // namespace

int runMovie(const std::vector<std::string>& args) {
  const std::string verb = args.empty() ? "" : args[0];
  // Skips the verb only when there is one; with no arguments, begin and end are the same and rest
  // is empty.
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (verb == "import") return runImport(rest);
  if (verb == "export") return runExport(rest);
  // Help that was asked for goes to stdout with status 0. A missing or unknown verb prints the
  // same text to stderr and returns 2.
  std::FILE* to = verb == "--help" || verb == "-h" ? stdout : stderr;
  std::fprintf(to, "%s%s", kImportUsage, kExportUsage);
  return to == stdout ? 0 : 2;
}

// Judges by content, not by name: a movie file opens with an atom, a 4-byte size followed by a
// 4-byte type. The bytes 00 00 00 14 66 74 79 70 carry the type ftyp and are accepted. The size is
// not checked.
bool isMovieFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[8] = {};
  in.read(reinterpret_cast<char*>(head), 8);
  // Also covers a file that could not be opened, where the count is 0.
  if (in.gcount() < 8) return false;
  const OSType type = loadU32be(head + 4);
  return type == fourcc("ftyp") || type == fourcc("moov") || type == fourcc("mdat") || type == fourcc("wide");
}

// Prints to stdout when json is null; otherwise adds one object to the caller's writer. Returns 0,
// or the status from fail when the movie does not open.
int describeMovie(const std::string& path, JsonWriter* json) {
  Movie movie = nullptr;
  if (OSErr err = hostapi::OpenMovieFile(path.c_str(), &movie)) return fail(path, err);
  const int32_t scale = hostapi::MovieTimeScale(movie);
  const int32_t tracks = hostapi::CountMovieTracks(movie);
  if (json) {
    // Leaves the tracks array open for the loop to fill; the array and the object are closed after
    // it. Durations go out in raw units beside their scales, while the text form converts them to
    // seconds.
    json->beginObject().member("file", path).member("kind", "movie").member("timeScale", scale)
        .member("duration", hostapi::MovieDuration(movie)).key("tracks").beginArray();
  } else {
    std::printf("%s: movie, time scale %d, duration %.3f s, %d track%s\n", path.c_str(), scale,
                scale ? static_cast<double>(hostapi::MovieDuration(movie)) / scale : 0.0, tracks, tracks == 1 ? "" : "s");
  }
  // Tracks are numbered from 1, both in the host's calls and in what is printed.
  for (int32_t i = 1; i <= tracks; ++i) {
    Track t = hostapi::MovieTrackAt(movie, i);
    Media m = hostapi::TrackMedia(t);
    Fixed w = 0, h = 0;
    hostapi::ReadTrackSize(t, &w, &h);
    const int32_t mediaScale = hostapi::MediaTimeScale(m);
    const int32_t samples = hostapi::MediaSampleCount(m);
    if (json) {
      json->beginObject().member("index", i).member("enabled", hostapi::TrackEnabled(t)).member("width", w >> 16)
          .member("height", h >> 16).member("duration", hostapi::TrackDuration(t)).member("media", fourccText(hostapi::MediaTypeOf(m)))
          .member("mediaTimeScale", mediaScale).member("mediaDuration", hostapi::MediaDuration(m)).member("samples", samples)
          .member("language", int32_t{hostapi::MediaLanguage(m)}).endObject();
    } else {
      // Each duration needs its own scale: the media's is divided by the media scale, the track's
      // by the movie scale. A track duration of 1800 at movie scale 600 prints 3.000 s, and a zero
      // scale prints 0.000 instead of dividing. Shifting a size right by 16 drops its fraction.
      std::printf("  track %d: %s media, %dx%d, %d sample%s, media duration %.3f s (scale %d), track duration %.3f s%s\n", i,
                  fourccText(hostapi::MediaTypeOf(m)).c_str(), w >> 16, h >> 16, samples, samples == 1 ? "" : "s",
                  mediaScale ? static_cast<double>(hostapi::MediaDuration(m)) / mediaScale : 0.0, mediaScale,
                  scale ? static_cast<double>(hostapi::TrackDuration(t)) / scale : 0.0, hostapi::TrackEnabled(t) ? "" : ", disabled");
    }
  }
  if (json) json->endArray().endObject();
  // No return lies between opening the movie and this call; one added there would have to dispose
  // the movie itself.
  hostapi::DisposeMovie(movie);
  return 0;
}

}  // namespace velumar::cli
