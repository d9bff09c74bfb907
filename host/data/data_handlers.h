// The host's data handlers ('dhlr' 'alis', 'hndl', 'ptr ').
#pragma once

namespace velumar::host {

void registerDataHandlers();

}  // namespace velumar::host
