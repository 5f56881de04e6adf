package util is
end package util;
