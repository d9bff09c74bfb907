// The base graphics importer ('grip' 'grip'): the delegate of every format
// importer. It owns the data source, drawing, clipping, matrix and modes;
// calls it makes on itself go to its target, the format importer.
#pragma once

namespace velumar::host {

void registerBaseImporter();

}  // namespace velumar::host
