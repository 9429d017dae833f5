# cmake -DSOURCE=FILE -DDESTINATION=FOLDER -P CopyIfPresent.cmake: copies FILE into FOLDER when it
# exists (and differs), and removes an older copy when it is gone.
get_filename_component(_name ${SOURCE} NAME)
if(EXISTS ${SOURCE})
  file(MAKE_DIRECTORY ${DESTINATION})
  file(COPY_FILE ${SOURCE} ${DESTINATION}/${_name} ONLY_IF_DIFFERENT)
else()
  file(REMOVE ${DESTINATION}/${_name})
endif()
