/*
 * Turns declared resources and atom trees into big-endian bytes and lays them out as one resource
 * fork. Static ForkSource objects register source functions, and buildRegisteredFork runs these
 * into a single ForkBuilder before asking it for the bytes. The builder's sorted map fixes the
 * order of everything: build walks it once for data, once for names, once for types and once for
 * references, and the passes agree by position, so the n-th data offset and n-th name offset
 * belong to the n-th resource. Data that can't be encoded ends the run with a BuildError.
 */
#include "resources/builder.h"

#include "resources/fork_format.h"
#include "velumar/checked.h"

namespace velumar::rsrc {

std::string describeResource(OSType type, int16_t id) {
  return "'" + fourccText(type) + "' " + std::to_string(id);
}

RecordWriter& RecordWriter::pstring(std::string_view s) {
  if (s.size() > 255) throw BuildError("string longer than 255 characters: \"" + std::string(s) + "\"");
  u8(static_cast<uint8_t>(s.size()));
  return text(s);
}

RecordWriter& RecordWriter::pstringField(std::string_view s, std::size_t fieldSize) {
  // Zero has to be tested first: fieldSize - 1 would wrap round to a huge value and the length
  // test would pass.
  if (fieldSize == 0 || s.size() > fieldSize - 1) {
    throw BuildError("string does not fit its " + std::to_string(fieldSize) + "-byte field: \"" + std::string(s) +
                     "\"");
  }
  pstring(s);
  return zeros(fieldSize - 1 - s.size());
}

RecordWriter& RecordWriter::cstring(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) throw BuildError("zero byte inside a zero-terminated string");
  return text(s).u8(0);
}

std::vector<uint8_t> pascalString(std::string_view text) { return RecordWriter().pstring(text).take(); }

std::vector<uint8_t> stringList(std::span<const std::string_view> strings) {
  // The limit is half of what the 2-byte count could hold, so the count stays positive when read
  // as a signed number.
  if (strings.size() > 0x7FFF) throw BuildError("string list with more than 32767 strings");
  RecordWriter w;
  w.u16(static_cast<uint16_t>(strings.size()));
  for (std::string_view s : strings) w.pstring(s);
  return w.take();
}

std::vector<uint8_t> stringList(std::initializer_list<std::string_view> strings) {
  // Naming the span type selects the other overload; passing the list itself would call this
  // function again.
  return stringList(std::span<const std::string_view>(strings.begin(), strings.size()));
}

Atom Atom::leaf(OSType type, int32_t id, std::vector<uint8_t> data) { return Atom{type, id, std::move(data), {}}; }

Atom Atom::leaf(OSType type, int32_t id, std::string_view text) {
  return leaf(type, id, std::vector<uint8_t>(text.begin(), text.end()));
}

Atom Atom::empty(OSType type, int32_t id) { return Atom{type, id, {}, {}}; }

Atom Atom::parent(OSType type, int32_t id, std::vector<Atom> children) {
  return Atom{type, id, {}, std::move(children)};
}

namespace {

// The size of an atom with its header and all its children.
uint32_t atomSize(const Atom& atom) {
  // The header size must equal the 20 bytes writeAtom puts before the data. A leaf with 4 data
  // bytes then measures 24, and a parent holding only that leaf 44.
  std::size_t size = fork::atoms::kAtomHeaderSize + atom.data.size();
  for (const Atom& child : atom.children) size += atomSize(child);
  auto fits = checkedCast<uint32_t>(size);
  if (!fits) throw BuildError("atom '" + fourccText(atom.type) + "' larger than 4 GiB");
  return *fits;
}

void writeAtom(RecordWriter& w, const Atom& atom) {
  if (!atom.data.empty() && !atom.children.empty()) {
    throw BuildError("atom '" + fourccText(atom.type) + "' has both data and children");
  }
  if (atom.children.size() > 0xFFFF) throw BuildError("atom '" + fourccText(atom.type) + "' has too many children");
  // The size field precedes the contents, so the whole subtree is measured before any of it is
  // written.
  w.u32(atomSize(atom)).code(atom.type).i32(atom.id).u16(0).u16(static_cast<uint16_t>(atom.children.size())).u32(0);
  w.bytes(atom.data);
  for (const Atom& child : atom.children) writeAtom(w, child);
}

}  // namespace

std::vector<uint8_t> atomContainer(const std::vector<Atom>& rootChildren) {
  RecordWriter w;
  w.zeros(fork::atoms::kContainerHeaderSize);
  writeAtom(w, Atom::parent(fork::atoms::kRootType, fork::atoms::kRootId, rootChildren));
  return w.take();
}

void ForkBuilder::add(OSType type, int16_t id, std::vector<uint8_t> data, ResourceOptions options) {
  // Tested here, where type and id are known; pstring would reject the name too, but its message
  // could only quote the string.
  if (options.name && options.name->size() > 255) {
    throw BuildError(describeResource(type, id) + ": name longer than 255 characters");
  }
  auto [it, inserted] = resources_.try_emplace(Key{type, id}, Entry{std::move(data), std::move(options)});
  if (!inserted) throw BuildError("two resources declared as " + describeResource(type, id));
}

std::vector<uint8_t> ForkBuilder::build() const {
  using namespace fork;

  // Data area, in map order, remembering where each resource starts.
  RecordWriter dataArea;
  std::vector<uint32_t> dataOffsets;
  for (const auto& [key, entry] : resources_) {
    // Only the start has to fit in 3 bytes, so the last resource may run past the limit. Each
    // start counts the earlier length prefixes: resources of 10 and 6 bytes start at 0 and 14.
    if (dataArea.size() > kMaxDataOffset) {
      throw BuildError(describeResource(key.type, key.id) + " starts past the 3-byte data offset limit");
    }
    auto length = checkedCast<uint32_t>(entry.data.size());
    if (!length) throw BuildError(describeResource(key.type, key.id) + " larger than 4 GiB");
    dataOffsets.push_back(static_cast<uint32_t>(dataArea.size()));
    dataArea.u32(*length).bytes(entry.data);
  }

  // Name list, and each resource's offset into it.
  RecordWriter names;
  std::vector<uint16_t> nameOffsets;
  for (const auto& [key, entry] : resources_) {
    if (!entry.options.name) {
      nameOffsets.push_back(kNoName);
      continue;
    }
    // An offset equal to kNoName would read as "unnamed", hence >= and not >. A name that is
    // present but empty still gets an offset and one length byte.
    if (names.size() >= kNoName) throw BuildError("name list longer than 64 KiB");
    nameOffsets.push_back(static_cast<uint16_t>(names.size()));
    names.pstring(*entry.options.name);
  }

  // Type list: one entry per type, then the reference lists in type order.
  std::vector<std::pair<OSType, std::size_t>> types;  // type, resource count
  for (const auto& [key, entry] : resources_) {
    // Comparing with the last type is enough because the map sorts by type before id, which keeps
    // each type's resources together.
    if (types.empty() || types.back().first != key.type) types.emplace_back(key.type, 0);
    ++types.back().second;
  }
  const std::size_t typeListSize = kTypeCountSize + types.size() * kTypeEntrySize;
  const std::size_t referencesSize = resources_.size() * kReferenceEntrySize;
  const std::size_t nameListOffset = kMapHeaderSize + typeListSize + referencesSize;
  // This also covers the reference list offsets below, which are all smaller than the name list's.
  if (nameListOffset > 0xFFFF) throw BuildError("resource map too large for its 2-byte offsets");

  RecordWriter typeList;
  // Counts are stored less one, so 0 would announce one type and an empty fork needs its own
  // marker.
  typeList.u16(types.empty() ? kEmptyTypeList : static_cast<uint16_t>(types.size() - 1));
  // Counted from the start of the type list, not of the map. Two types with 2 and 1 resources take
  // 2 + 2 * 8 = 18 bytes, so their reference lists start at 18 and 18 + 2 * 12 = 42.
  std::size_t referenceListOffset = typeListSize;
  for (const auto& [type, count] : types) {
    if (count > 0x10000) throw BuildError("more than 65536 resources of type '" + fourccText(type) + "'");
    typeList.code(type).u16(static_cast<uint16_t>(count - 1)).u16(static_cast<uint16_t>(referenceListOffset));
    referenceListOffset += count * kReferenceEntrySize;
  }
  std::size_t index = 0;
  for (const auto& [key, entry] : resources_) {
    const uint32_t offset = dataOffsets[index];
    typeList.i16(key.id).u16(nameOffsets[index]).u8(entry.options.attributes);
    typeList.u8(static_cast<uint8_t>(offset >> 16)).u8(static_cast<uint8_t>(offset >> 8)).u8(static_cast<uint8_t>(offset));
    typeList.u32(0);
    ++index;
  }

  const std::size_t mapSize = nameListOffset + names.size();
  const auto dataLength = checkedCast<uint32_t>(dataArea.size());
  const auto mapOffset = checkedCast<uint32_t>(kDataAreaStart + dataArea.size());
  // The sum is made in 64 bits so that it can't wrap before the check, and mapOffset is read only
  // once it is known to hold a value.
  if (!dataLength || !mapOffset || !checkedCast<uint32_t>(*mapOffset + uint64_t{mapSize})) {
    throw BuildError("fork larger than 4 GiB");
  }

  RecordWriter header;
  header.u32(static_cast<uint32_t>(kDataAreaStart)).u32(*mapOffset).u32(*dataLength).u32(static_cast<uint32_t>(mapSize));
  const std::vector<uint8_t> headerBytes = header.take();

  RecordWriter out;
  out.bytes(headerBytes).zeros(kDataAreaStart - kHeaderSize);
  out.bytes(dataArea.take());
  out.bytes(headerBytes).u32(0).u16(0).u16(0);  // header copy, next map, file reference, attributes
  out.u16(static_cast<uint16_t>(kMapHeaderSize)).u16(static_cast<uint16_t>(nameListOffset));
  out.bytes(typeList.take()).bytes(names.take());
  return out.take();
}

namespace {
// The sources of the one generator program this library is linked into;
// filled before main by the ForkSource objects of the source files.
std::vector<RegisteredSource>& sourceRegistry() {
  // Created on first use, so registration works whichever source file is initialised first.
  static std::vector<RegisteredSource> sources;
  return sources;
}
}  // namespace

ForkSource::ForkSource(const char* name, SourceFunction function) { sourceRegistry().push_back({name, function}); }

std::span<const RegisteredSource> registeredSources() { return sourceRegistry(); }

std::vector<uint8_t> buildRegisteredFork() {
  ForkBuilder builder;
  for (const RegisteredSource& source : registeredSources()) {
    try {
      source.function(builder);
    } catch (const BuildError& e) {
      // Adds the source's name to the message. For a duplicate across two sources that is the one
      // registered later; errors from build below belong to no single source.
      throw BuildError(std::string(source.name) + ": " + e.what());
    }
  }
  return builder.build();
}

}  // namespace velumar::rsrc
