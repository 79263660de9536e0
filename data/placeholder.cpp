// The data layer's modules each live in a file of their own.
