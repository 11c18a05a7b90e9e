// The file-system bindings: their registration stubs and the registrars of
// their native callback addresses. "fs" is the file-system binding itself,
// "fs_dir" the directory handles.
#ifndef FESK_FS_FS_BINDINGS_H_
#define FESK_FS_FS_BINDINGS_H_

namespace fesk {

class ExternalRefRegistry;

void RegisterFsModule();
void RegisterFsExternals(ExternalRefRegistry* registry);
void RegisterFsDirModule();
void RegisterFsDirExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_FS_FS_BINDINGS_H_
