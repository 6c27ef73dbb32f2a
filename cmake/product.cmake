# The one source of the product's identity: the Windows version resource, the version block
# that the POSIX build carries, and the packages all take their fields from here.
set(QUENNICK_COMPANY_NAME "Orrindal")
set(QUENNICK_FILE_DESCRIPTION
    "Quennick - sends one event to a Splunk TCP or TLS data input or HTTP Event Collector")
set(QUENNICK_INTERNAL_NAME "quennick")
set(QUENNICK_ORIGINAL_FILENAME "quennick.exe")
set(QUENNICK_PRODUCT_NAME "Quennick")
set(QUENNICK_LEGAL_COPYRIGHT "Copyright (c) 2026 Orrindal")
set(QUENNICK_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
