/*
 * Turns Registration rows into the bytes of component resources and puts them in a fork.
 * addRegistration adds the record built by thingRecord and then the companions it refers to, all
 * under the row's id, so the references written and the resources added have to agree.
 * publicMapRecord returns its bytes without adding them, and addInitRecord works apart from the
 * rows, with fixed ids.
 */
#include "resources/registration.h"

#include "resources/fork_format.h"

namespace velumar::rsrc {

std::vector<uint8_t> thingRecord(const Registration& r, bool hasPublicMap) {
  if (hasPublicMap && r.form != ThingForm::withMap76) {
    throw BuildError(describeResource(kThingType, r.id) + " has a public resource map but the 70-byte form");
  }
  // The record written below carries a platform list of one entry, so the flag for that list is
  // required.
  if ((r.registrationFlags & fork::thing::kHasPlatformList) == 0) {
    throw BuildError(describeResource(kThingType, r.id) + " lacks the platform-list registration flag");
  }
  const ResourceRef information = r.information.empty() ? ResourceRef{} : ResourceRef{kInformationType, r.id};
  RecordWriter w;
  w.code(r.type).code(r.subtype).code(r.manufacturer);
  w.u32(r.extras.componentFlags).u32(0);  // component flags, flags mask
  w.ref(r.extras.code).ref({kNameType, r.id}).ref(information).ref(r.extras.icon);
  w.u32(r.version).u32(r.registrationFlags).i16(0);  // icon family
  w.u32(1);                                          // one platform entry
  w.u32(r.platformFlags).ref({kEntryNameType, r.id}).i16(fork::thing::kPlatformType);
  // Up to here the record has 70 bytes, counting 6 for each reference; the map reference makes it
  // 76.
  if (r.form == ThingForm::withMap76) w.ref(hasPublicMap ? ResourceRef{kPublicMapType, r.id} : ResourceRef{});
  return w.take();
}

void addRegistration(ForkBuilder& fork, const Registration& r, bool hasPublicMap) {
  fork.add(kThingType, r.id, thingRecord(r, hasPublicMap));
  fork.add(kEntryNameType, r.id, RecordWriter().cstring(r.entry).take());
  fork.add(kNameType, r.id, pascalString(r.name));
  // Skipped under the same condition that leaves the record's information reference zero.
  if (!r.information.empty()) fork.add(kInformationType, r.id, pascalString(r.information));
}

std::vector<uint8_t> publicMapRecord(std::span<const PublicResource> entries) {
  RecordWriter w;
  for (const PublicResource& e : entries) w.ref(e.publicRef).u16(0).ref(e.actual).u16(0);  // reserved, flags
  return w.take();
}

void addInitRecord(ForkBuilder& fork, std::string_view entry) {
  constexpr int16_t kInitEntryId = 1;
  fork.add(kEntryNameType, kInitEntryId, RecordWriter().cstring(entry).take());
  RecordWriter init;
  init.zeros(fork::init::kEntryNameRef).ref({kEntryNameType, kInitEntryId});
  // Fills the rest with zeros, so kSize must not be smaller than what is already written.
  init.zeros(fork::init::kSize - init.size());
  fork.add(fourcc("nini"), 1, init.take());
}

}  // namespace velumar::rsrc
