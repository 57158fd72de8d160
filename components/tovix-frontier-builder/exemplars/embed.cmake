# Writes OUTPUT, a C++ source holding every exemplars/*.json file of DOCUMENTS_DIR as one raw string
# literal, in file-name order (the files carry their catalogue row as a two-digit prefix).
file(GLOB documents ${DOCUMENTS_DIR}/*.json)
list(SORT documents)
list(LENGTH documents count)
set(body "")
foreach(document IN LISTS documents)
  file(READ ${document} text)
  string(FIND "${text}" ")tovix_document\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${document} holds the raw string delimiter")
  endif()
  get_filename_component(name ${document} NAME)
  string(APPEND body "    // ${name}\n    R\"tovix_document(${text})tovix_document\",\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from components/tovix-frontier-builder/exemplars/*.json by exemplars/embed.cmake.
#include \"exemplars/documents.hpp\"

namespace tovix::frontier_builder::exemplar_documents {

const std::array<std::string_view, DOCUMENT_COUNT> TEXTS = {
${body}};

static_assert(DOCUMENT_COUNT == ${count}, \"one document per exemplar row\");

}  // namespace tovix::frontier_builder::exemplar_documents
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
