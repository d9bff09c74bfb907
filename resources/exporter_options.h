// The resource that publishes a format exporter's file type, extension and
// command options (export/format/description.h), built from the
// exporter's own description so that the two cannot differ.
#pragma once
#include <cstdint>
#include <vector>

#include "export/format/description.h"
#include "resources/builder.h"

namespace velumar::rsrc {

// Most significant byte first, as fork numbers are stored: 0x00010009 becomes 00 01 00 09.
inline std::vector<uint8_t> u32Bytes(uint32_t value) {
  return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// The resource takes the exporter's registration id, so each exporter's options sit under its own
// number.
inline void addExporterOptions(ForkBuilder& fork, const format_exporter::ExporterDescription& d) {
  namespace co = format_exporter::command_options;
  std::vector<Atom> atoms = {Atom::leaf(co::kFileType, 1, u32Bytes(d.fileType)),
                             Atom::leaf(co::kExtension, 1, u32Bytes(d.extension))};
  // Ids count from 1 in the order of commandOptions, so reordering the description changes them.
  int32_t optionId = 0;
  for (const format_exporter::CommandOption& option : d.commandOptions) {
    std::vector<Atom> fields = {Atom::leaf(co::kName, 1, option.name), Atom::leaf(co::kHelp, 1, option.help),
                                Atom::leaf(co::kKind, 1, u32Bytes(static_cast<uint32_t>(option.kind))),
                                Atom::leaf(co::kAtom, 1, u32Bytes(option.atom))};
    // Restarts for each option, so value ids are unique only within their parent: the second
    // option's first value is again 1.
    int32_t valueId = 0;
    for (const format_exporter::OptionValue& value : option.values)
      fields.push_back(Atom::parent(co::kValue, ++valueId,
                                    {Atom::leaf(co::kName, 1, value.name), Atom::leaf(co::kData, 1, u32Bytes(value.value))}));
    // fields is moved from here and is built afresh on the next pass.
    atoms.push_back(Atom::parent(co::kOption, ++optionId, std::move(fields)));
  }
  fork.add(co::kResourceType, d.registrationId, atomContainer(atoms));
}

}  // namespace velumar::rsrc
