# tarnwick_contract_header(<out-var> <Contract.wyrlo.json> <header path under build/generated>)
# Runs wyrlo-gen at build time; the header is rebuilt whenever the contract or the tool changes.
include_guard(GLOBAL)
function(tarnwick_contract_header out_var contract relative_header)
  set(header ${CMAKE_BINARY_DIR}/generated/${relative_header})
  get_filename_component(header_dir ${header} DIRECTORY)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${header_dir}
    COMMAND $<TARGET_FILE:stub_wyrlo-gen> generate ${contract} -o ${header}
    DEPENDS stub_wyrlo-gen ${contract}
    COMMENT "Generating ${relative_header}"
    VERBATIM)
  set(${out_var} ${header} PARENT_SCOPE)
endfunction()
