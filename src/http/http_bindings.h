// The registration entry points of the HTTP bindings.
#ifndef FESK_HTTP_HTTP_BINDINGS_H_
#define FESK_HTTP_HTTP_BINDINGS_H_

namespace fesk {

class ExternalRefRegistry;

void RegisterH1ParserModule();
void RegisterH1ParserExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_HTTP_HTTP_BINDINGS_H_
