# The maker's hosts: build settings, so a build can point the links, the product table and
# the update check at real servers. The defaults are reserved ".example" names.
set(TIDEWELL_WEB_URL "https://www.norvane.example" CACHE STRING "The maker's web site (product pages)")
set(TIDEWELL_FORUM_URL "https://forum.norvane.example" CACHE STRING "The maker's user forum")
set(TIDEWELL_COMPANION_URL "https://www.norvane.example" CACHE STRING "The site of the companion product's page")
set(TIDEWELL_UPDATE_URL "https://update.norvane.example" CACHE STRING
    "The update server's base URL (TIDEWELL_UPDATE_URL in the environment replaces it at run time)")
