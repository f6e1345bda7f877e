// Lets a layer library exist on a platform where it has no source file of its own.
