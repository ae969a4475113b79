# The tree-sitter Python grammar, fetched by scripts/setup into third_party/, built as a
# static library and linked with the tree-sitter runtime to the Python syntax adapter.
set(python_grammar_dir "${PROJECT_SOURCE_DIR}/third_party/tree-sitter-python/src")
if(NOT EXISTS "${python_grammar_dir}/parser.c")
  message(FATAL_ERROR "The tree-sitter Python grammar is missing from ${python_grammar_dir}: run scripts/setup")
endif()
file(READ "${python_grammar_dir}/scanner.c" python_scanner)
string(FIND "${python_scanner}" "vexil: a dedent only where the parser can take one" python_scanner_patched)
if(python_scanner_patched EQUAL -1)
  message(FATAL_ERROR "The tree-sitter Python grammar in ${python_grammar_dir} lacks our patch "
                      "cmake/tree-sitter-python.patch: run scripts/setup")
endif()
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)

add_library(tree_sitter_python STATIC "${python_grammar_dir}/parser.c" "${python_grammar_dir}/scanner.c")
target_include_directories(tree_sitter_python PRIVATE "${python_grammar_dir}")
# Generated code: its warnings are not ours to fix.
target_compile_options(tree_sitter_python PRIVATE -w)
set_target_properties(tree_sitter_python PROPERTIES C_STANDARD 11)
vexil_installed_library(tree_sitter_python)

if(TARGET platform_python_syntax)
  target_link_libraries(platform_python_syntax PRIVATE tree_sitter_python PkgConfig::TREE_SITTER ICU::uc)
endif()
