// The text media handler ('mhlr' 'text'), registered with the host's own
// components.
#pragma once

namespace velumar {
struct MediaRecord;
}

namespace velumar::host {

void registerTextMediaHandler();
// Closes the handler instance a media opened, when the media goes.
void closeMediaHandler(MediaRecord& media);

}  // namespace velumar::host
