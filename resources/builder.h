// Build-time writer of resource forks.
//
// A fork's contents are declared in C++ sources, each one a function that
// adds resources to a ForkBuilder; VELUMAR_FORK_SOURCE registers such a
// function with the generator program that velumar_resource_fork
// (resources/CMakeLists.txt) builds from the sources and runs. The helpers
// below write the record fields big-endian, as every resource of a fork is.
//
// Mistakes in the declared data (a duplicate type and id, a string longer
// than its field, a fork too large for its 3-byte offsets) throw BuildError
// and fail the build with a message naming the resource.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velumar/bytes.h"
#include "velumar/fourcc.h"

namespace velumar::rsrc {

class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "'cdci' -19093", for messages.
std::string describeResource(OSType type, int16_t id);

// A reference from one record to another resource: type (4) + id (2). The
// default, all zero, means none.
struct ResourceRef {
  OSType type = 0;
  int16_t id = 0;
};

// Big-endian field writer over ByteWriter, for resource records.
class RecordWriter {
 public:
  RecordWriter& u8(uint8_t v) { return w_.u8(v), *this; }
  RecordWriter& u16(uint16_t v) { return w_.u16be(v), *this; }
  RecordWriter& u32(uint32_t v) { return w_.u32be(v), *this; }
  RecordWriter& i16(int16_t v) { return w_.i16be(v), *this; }
  RecordWriter& i32(int32_t v) { return w_.i32be(v), *this; }
  RecordWriter& code(OSType v) { return w_.u32be(v), *this; }
  RecordWriter& ref(ResourceRef r) { return code(r.type).i16(r.id); }
  RecordWriter& zeros(std::size_t count) { return w_.zeros(count), *this; }
  RecordWriter& bytes(std::span<const uint8_t> data) { return w_.append(data), *this; }
  RecordWriter& text(std::string_view s) { return w_.append(s.data(), s.size()), *this; }
  // Length byte, then the characters; at most 255 of them.
  RecordWriter& pstring(std::string_view s);
  // A length-prefixed string in a fixed field of fieldSize bytes (length
  // byte included), zero-padded; at most fieldSize - 1 characters.
  RecordWriter& pstringField(std::string_view s, std::size_t fieldSize);
  // The characters, then a zero byte.
  RecordWriter& cstring(std::string_view s);

  std::size_t size() const { return w_.size(); }
  std::vector<uint8_t> take() { return w_.take(); }

 private:
  ByteWriter w_{ByteOrder::big};
};

// A length-prefixed string resource ('strn', 'stri', 'STR '...).
std::vector<uint8_t> pascalString(std::string_view text);
// A string list ('STR#'): count (2), then length-prefixed strings.
std::vector<uint8_t> stringList(std::initializer_list<std::string_view> strings);
std::vector<uint8_t> stringList(std::span<const std::string_view> strings);

// One atom of a container: a leaf with data, or a container with children.
struct Atom {
  OSType type = 0;
  int32_t id = 1;
  std::vector<uint8_t> data;
  std::vector<Atom> children;  // a container atom has children and no data

  static Atom leaf(OSType type, int32_t id, std::vector<uint8_t> data);
  static Atom leaf(OSType type, int32_t id, std::string_view text);  // the characters, no terminator
  static Atom empty(OSType type, int32_t id);
  static Atom parent(OSType type, int32_t id, std::vector<Atom> children);
};

// An atom container in the host's byte format: 12 zero bytes, then the root
// atom 'sean' id 1 holding the given atoms.
std::vector<uint8_t> atomContainer(const std::vector<Atom>& rootChildren);

struct ResourceOptions {
  std::optional<std::string> name;
  uint8_t attributes = 0;
};

// Collects resources and lays them out as a classic fork. The output is
// deterministic: types in ascending code order, each type's resources in
// ascending id order, data in map order.
class ForkBuilder {
 public:
  void add(OSType type, int16_t id, std::vector<uint8_t> data, ResourceOptions options = {});
  bool contains(OSType type, int16_t id) const { return resources_.count({type, id}) != 0; }
  std::size_t count() const { return resources_.size(); }
  std::vector<uint8_t> build() const;

 private:
  struct Key {
    OSType type;
    int16_t id;
    bool operator<(const Key& o) const { return type != o.type ? type < o.type : id < o.id; }
  };
  struct Entry {
    std::vector<uint8_t> data;
    ResourceOptions options;
  };
  std::map<Key, Entry> resources_;
};

// ---- Sources of a generator program ------------------------------------

using SourceFunction = void (*)(ForkBuilder&);

// Registers a source function when its translation unit is initialised.
struct ForkSource {
  ForkSource(const char* name, SourceFunction function);
};

struct RegisteredSource {
  const char* name;
  SourceFunction function;
};
// Every source registered in this program, in registration order (which
// does not affect the output: ForkBuilder sorts).
std::span<const RegisteredSource> registeredSources();

// Runs every registered source into one builder and returns the fork.
std::vector<uint8_t> buildRegisteredFork();

}  // namespace velumar::rsrc

// Declares a source function of the fork being generated:
//   VELUMAR_FORK_SOURCE(addStartupResources) { fork.add(...); }
#define VELUMAR_FORK_SOURCE(function)                                                   \
  static void function(::velumar::rsrc::ForkBuilder& fork);                             \
  static const ::velumar::rsrc::ForkSource function##Registration_{#function, function}; \
  static void function(::velumar::rsrc::ForkBuilder& fork)
