// The bindings of buffers and encodings: their registration stubs and the
// registrars of their native callback addresses.
#ifndef FESK_ENCODING_ENCODING_BINDINGS_H_
#define FESK_ENCODING_ENCODING_BINDINGS_H_

namespace fesk {

class ExternalRefRegistry;

void RegisterBlobModule();
void RegisterBlobExternals(ExternalRefRegistry* registry);
void RegisterBufferModule();
void RegisterCompressionModule();
void RegisterCompressionExternals(ExternalRefRegistry* registry);
void RegisterBufferExternals(ExternalRefRegistry* registry);
void RegisterStringDecoderModule();
void RegisterStringDecoderExternals(ExternalRefRegistry* registry);
void RegisterUrlModule();
void RegisterUrlExternals(ExternalRefRegistry* registry);
void RegisterUnicodeModule();
void RegisterUnicodeExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_ENCODING_ENCODING_BINDINGS_H_
