package types_pkg is
    constant WIDTH : integer := 8;
end package types_pkg;
