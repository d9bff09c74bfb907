// The settings dialogs of the text importer and exporter.
#include "movie/text/text_exporter.h"
#include "movie/text/text_importer.h"

namespace velumar::movie {

OSErr runImportDialog(TextImporterState&, bool*) { return kMemoryFullError; }
OSErr runExportDialog(TextExporterState&, bool*) { return kMemoryFullError; }

}  // namespace velumar::movie
