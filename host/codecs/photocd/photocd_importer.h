#pragma once

namespace velumar::photocd {

// Registers the host's Photo CD importer ('grip' 'PCD ').
void registerPhotoCDImporter();

}  // namespace velumar::photocd
