# The warnings every target of ours is compiled with, stated once: a target links tarnwick_warnings.
#
# Code that formats into fixed buffers on purpose sets the target property
# TARNWICK_BOUNDED_FORMATTING: there a cut text is the intended result, and the formats come from
# named constants (core/formats.h) rather than literals at the call.
add_library(tarnwick_warnings INTERFACE)
target_compile_options(tarnwick_warnings INTERFACE -Wall -Wextra -Wshadow -Wformat=2
  "$<$<BOOL:$<TARGET_PROPERTY:TARNWICK_BOUNDED_FORMATTING>>:-Wno-format-nonliteral;-Wno-format-truncation>")
