// Replaced by the record decoders.
