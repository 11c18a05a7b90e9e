// The methods of the file-system binding, by the file that holds them. Each
// takes its own arguments, then the request slot, then (synchronous calls
// only) the context object; see fs_request.h for that shape.
#ifndef FESK_FS_FS_METHODS_H_
#define FESK_FS_FS_METHODS_H_

#include "engine/engine.h"

namespace fesk {
namespace fs {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// fs_paths.cc: paths and metadata.
void Access(const Info& info);
void Stat(const Info& info);
void LStat(const Info& info);
void FStat(const Info& info);
void Rename(const Info& info);
void Link(const Info& info);
void Symlink(const Info& info);
void ReadLink(const Info& info);
void RealPath(const Info& info);
void Unlink(const Info& info);
void CopyFile(const Info& info);
void Chmod(const Info& info);
void FChmod(const Info& info);
void Chown(const Info& info);
void FChown(const Info& info);
void LChown(const Info& info);
void UTime(const Info& info);
void FUTime(const Info& info);
void LUTime(const Info& info);

// mkdir.cc
void MkDir(const Info& info);

// fs_descriptors.cc: open descriptors.
void Open(const Info& info);
void Close(const Info& info);
void Read(const Info& info);
void ReadVector(const Info& info);
void WriteBytes(const Info& info);
void WriteVector(const Info& info);
void WriteText(const Info& info);
void FTruncate(const Info& info);
void FDataSync(const Info& info);
void SendFile(const Info& info);
void FSync(const Info& info);

// fs_file_handle.cc: descriptors owned by a handle object.
void OpenAsHandle(const Info& info);

// fs_listing.cc: whole-directory operations.
void ScanDir(const Info& info);
void RmDir(const Info& info);
void MkdTemp(const Info& info);

// package_json_reader.cc
void ReadPackageDescriptor(const Info& info);
void PathKind(const Info& info);

}  // namespace fs
}  // namespace fesk

#endif  // FESK_FS_FS_METHODS_H_
