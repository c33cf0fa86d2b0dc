# Writes the manual page SOURCE to OUTPUT with VERSION as the version in its .TH line
# ("korvanex 1.0.0"), so that the project's version is set in one place only.
file(READ ${SOURCE} text)
string(REGEX REPLACE "^(\\.TH [^\n]*\"[a-z]+ )[0-9][0-9.]*\"" "\\1${VERSION}\"" text "${text}")
file(WRITE ${OUTPUT} "${text}")
